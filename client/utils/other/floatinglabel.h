// A label shown as a window of its own over another window (the game's
// statistics over the cloud game): frameless, translucent, transparent for
// input. Owned by its parent, which sets its size, text and its position in
// screen coordinates. GUI thread only.
#pragma once

#include <QLabel>

class FloatingLabel : public QLabel {
    Q_OBJECT
public:
    explicit FloatingLabel(QWidget* parent = nullptr);
};
