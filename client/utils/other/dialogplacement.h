// Where dialogs open: over the window that opened them.
//
// Installed once on the application object, it looks at every dialog that
// is about to be shown. A dialog with a parent that the code has not placed
// itself (Qt placed it: QDialog's own placement, which for a frameless
// dialog lies 10 px left of and 40 px above the centre, and knows nothing of
// a parent at the screen's edge) is centred on its parent's window and then
// kept inside the available area of the screen that holds that window. A
// dialog with a window manager's frame is centred with the frame the window
// manager says it will get, before it is shown; when the window manager does
// not say in time (it lags under load), with the frame the last dialog of its
// kind got. A shown dialog is never placed again. A dialog without parent,
// or one that the code moved, keeps its place.
//
// A frameless dialog (placed here or by the code that opens it) is told its
// place again once the window manager has mapped it: the window manager
// takes the window into a frame of its own as it maps it, and Qt may read
// back the position of that frame before it is placed (the screen's
// top-left corner); believing the dialog lies there, Qt would send it there
// at its next resize.
//
// GUI thread only.
#pragma once

#include <QObject>

class QDialog;
class QMargins;
class QRect;
class QWidget;

class DialogPlacement : public QObject {
    Q_OBJECT

public:
    // Installs the filter on the application object; once is enough.
    static void install();

    // Centres the dialog on its parent's window, inside that window's screen.
    static void centreOnParent(QDialog* dialog);
    // The same for a dialog whose frame will have these margins.
    static void centreOnParent(QDialog* dialog, const QMargins& frameMargins);

    // The window's frame on the screen as the window manager has it now.
    // QWidget::frameGeometry() keeps the frame Qt read at the window's last
    // move or resize: read while the window manager was still building the
    // frame (a frame of 1 x 1 around a window just mapped), it stays wrong
    // until the window moves again. A frame that does not enclose its window
    // is one of those; the window's own area stands for it then.
    static QRect frameOf(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit DialogPlacement(QObject* parent) : QObject(parent) {}
};
