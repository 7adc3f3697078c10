// What Return and Enter do in the client's dialogs. A QDialog presses its
// default button on Return; unless told otherwise, Qt makes every push
// button of a dialog an automatic default, the first one in the focus chain
// (the title bar's close button) the default, and whichever button has focus
// the default while it has it. So a player who types into a field and
// presses Return would close the dialog and lose the input.
//
// In this client only a dialog's confirming button is ever its default; a
// title-bar button never is, nor is a button that merely has focus (Space
// still presses the focused button). GUI thread only.
#pragma once

class QDialog;
class QPushButton;
class QWidget;

namespace dialogkeys {

// No push button under `root` (itself included) is a default or an
// automatic default. For rows and panels that a dialog adds after it was
// settled.
void NoDefaults(QWidget* root);

// NoDefaults on the dialog, then `confirm` (may be null) becomes its default
// button: Return and Enter press it while it is visible and enabled, and
// press nothing otherwise.
void Settle(QDialog* dialog, QPushButton* confirm);

}  // namespace dialogkeys
