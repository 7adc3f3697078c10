// The title row the in-game dialogs share (settings, cloud saves, rename,
// sale, assistant): the title label at least 100 px wide, a stretch, and a
// 17 x 17 close button. GUI thread only; the widgets belong to the dialog.
#pragma once

class QHBoxLayout;
class QLabel;
class QPushButton;
class QString;
class QWidget;

namespace dialogtitle {

// Adds `label` and a stretch to `row`, then a new close button named
// `closeName` (a child of `owner`), and returns the button.
QPushButton* Fill(QHBoxLayout* row, QWidget* owner, QLabel* label, const QString& closeName);

}  // namespace dialogtitle
