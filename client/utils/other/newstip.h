// A short notice over a window: a coloured strip with a text, shown at the
// window's top and removed after its show time.
//
// GUI thread only. The tip is a child of the window it is shown on, so it
// goes away with that window; otherwise it deletes itself (deleteLater) when
// its time is up.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

class NewsTip : public QLabel {
    Q_OBJECT
public:
    // hideMode and slideDirection are kept for callers; the tip appears and
    // disappears without animation.
    NewsTip(QWidget* parent, const QString& text, const QColor& background, int hideMode, int slideDirection,
            int showMs);

    // Creates a tip on the parent, shows it and returns it (owned by the
    // parent).
    static NewsTip* showTip(QWidget* parent, const QString& text, const QColor& background, int hideMode,
                            int slideDirection, int showMs);

    int hideMode() const { return m_hideMode; }
    int slideDirection() const { return m_slideDirection; }
    int showMs() const { return m_showMs; }

private:
    void place();

    int m_hideMode;
    int m_slideDirection;
    int m_showMs;
};
