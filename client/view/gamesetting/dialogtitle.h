// The title row the in-game dialogs share (settings, cloud saves, rename,
// sale, assistant): the title label at least 100 px wide, a stretch, and a
// 17 x 17 close button; and the look of their entry fields' placeholders.
// GUI thread only; the widgets belong to the dialog.
#pragma once

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QString;
class QWidget;

namespace dialogtitle {

// Adds `label` and a stretch to `row`, then a new close button named
// `closeName` (a child of `owner`), and returns the button.
QPushButton* Fill(QHBoxLayout* row, QWidget* owner, QLabel* label, const QString& closeName);

// Draws the field's placeholder in the dialogs' hint grey #9297A5: the
// style sheets give the fields white text, and Qt would draw the
// placeholder in that same white, as if the player had typed it.
void DimPlaceholder(QLineEdit* edit);

}  // namespace dialogtitle
