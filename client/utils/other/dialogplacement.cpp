#include "other/dialogplacement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>

#include <algorithm>

void DialogPlacement::install() {
    static DialogPlacement* filter = nullptr;
    if (filter || !qApp) return;
    filter = new DialogPlacement(qApp);
    qApp->installEventFilter(filter);
}

void DialogPlacement::centreOnParent(QDialog* dialog) {
    QWidget* parent = dialog ? dialog->parentWidget() : nullptr;
    if (!parent) return;
    QWidget* owner = parent->window();
    const QRect ref = owner->frameGeometry();
    // The dialog's frame: a frameless one (every in-game dialog) has none.
    const QSize size = dialog->frameGeometry().size();
    QPoint place(ref.x() + (ref.width() - size.width()) / 2, ref.y() + (ref.height() - size.height()) / 2);
    QScreen* screen = QGuiApplication::screenAt(ref.center());
    if (!screen) screen = owner->screen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        place.setX(std::max(area.left(), std::min(place.x(), area.left() + area.width() - size.width())));
        place.setY(std::max(area.top(), std::min(place.y(), area.top() + area.height() - size.height())));
    }
    dialog->move(place);
}

namespace {

// Set on a dialog while it is shown where this filter placed it.
const char kPlaced[] = "dialogPlacedOnParent";
// Set on a placed dialog whose window manager's frame was not known yet when
// it was placed: cleared at its first paint, when the frame is known.
const char kFramePending[] = "dialogPlacementFramePending";

}  // namespace

bool DialogPlacement::eventFilter(QObject* watched, QEvent* event) {
    // Show reaches the filter before the dialog's own showEvent, where Qt
    // places a dialog that nobody moved (WA_Moved clear) and clears WA_Moved
    // again; the window is mapped after both. Marking the dialog moved keeps
    // Qt's placement off; hiding it clears the mark, so that the next show
    // places it again, as Qt would.
    if (!watched->isWidgetType()) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Show) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->isWindow() && dialog->parentWidget() && !dialog->testAttribute(Qt::WA_Moved)) {
            centreOnParent(dialog);
            dialog->setAttribute(Qt::WA_Moved, true);
            dialog->setProperty(kPlaced, true);
            // A dialog with a frame of the window manager's (title bar,
            // borders) gets it only once it is mapped: centred without it,
            // the frame would hang off the centre by half its title bar.
            if (!(dialog->windowFlags() & Qt::FramelessWindowHint) && dialog->frameGeometry() == dialog->geometry())
                dialog->setProperty(kFramePending, true);
        }
    } else if (event->type() == QEvent::Paint) {
        // The first paint comes after the window is mapped, when the frame
        // is known (or known to be none).
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->property(kFramePending).toBool()) {
            dialog->setProperty(kFramePending, QVariant());
            if (dialog->frameGeometry() != dialog->geometry()) centreOnParent(dialog);
        }
    } else if (event->type() == QEvent::Hide) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->property(kPlaced).toBool()) {
            dialog->setAttribute(Qt::WA_Moved, false);
            dialog->setProperty(kPlaced, QVariant());
            dialog->setProperty(kFramePending, QVariant());
        }
    }
    return QObject::eventFilter(watched, event);
}
