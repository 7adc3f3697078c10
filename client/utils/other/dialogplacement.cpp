#include "other/dialogplacement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QMargins>
#include <QScreen>
#include <QVariant>
#include <QWindow>

#include <algorithm>
#include <cstdint>

#include "topwindow.h"

void DialogPlacement::install() {
    static DialogPlacement* filter = nullptr;
    if (filter || !qApp) return;
    filter = new DialogPlacement(qApp);
    qApp->installEventFilter(filter);
}

void DialogPlacement::centreOnParent(QDialog* dialog) {
    if (!dialog) return;
    // The dialog's frame: a frameless one (every in-game dialog) has none.
    const QRect frame = frameOf(dialog);
    centreOnParent(dialog,
                   QMargins(dialog->geometry().left() - frame.left(), dialog->geometry().top() - frame.top(),
                            frame.right() - dialog->geometry().right(), frame.bottom() - dialog->geometry().bottom()));
}

void DialogPlacement::centreOnParent(QDialog* dialog, const QMargins& frameMargins) {
    QWidget* parent = dialog ? dialog->parentWidget() : nullptr;
    if (!parent) return;
    QWidget* owner = parent->window();
    const QRect ref = frameOf(owner);
    const QSize size = dialog->size().grownBy(frameMargins);
    QPoint place(ref.x() + (ref.width() - size.width()) / 2, ref.y() + (ref.height() - size.height()) / 2);
    QScreen* screen = QGuiApplication::screenAt(ref.center());
    if (!screen) screen = owner->screen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        place.setX(std::max(area.left(), std::min(place.x(), area.left() + area.width() - size.width())));
        place.setY(std::max(area.top(), std::min(place.y(), area.top() + area.height() - size.height())));
    }
    // Qt places a window by its frame once it knows the frame, and by its
    // own area until then.
    const bool frameKnown = dialog->frameGeometry() != dialog->geometry();
    dialog->move(frameKnown ? place : place + QPoint(frameMargins.left(), frameMargins.top()));
}

QRect DialogPlacement::frameOf(const QWidget* window) {
    if (!window) return QRect();
    const QRect own = window->geometry();
    QRect frame = window->frameGeometry();
    // The native window's margins are read again after every change the
    // window manager reports, where the widget's are not.
    if (window->isVisible() && window->windowHandle() && window->windowHandle()->handle())
        frame = own.marginsAdded(window->windowHandle()->frameMargins());
    if (!frame.contains(own)) frame = own;
    return frame;
}

namespace {

// Set on a dialog while it is shown where this filter placed it.
const char kPlaced[] = "dialogPlacedOnParent";
// Set on a framed dialog until its first paint, when its frame is known and
// kept for the next dialog of its kind.
const char kFramePending[] = "dialogPlacementFramePending";

// The frames the window manager gave framed dialogs, by their window flags:
// a dialog whose frame the window manager does not tell in time (it lags
// under load) is placed with the frame the last dialog of its kind had. It
// is never placed again once shown: a move then leaves a trail of its title
// bar over the game. GUI thread only.
QHash<int, QMargins>& KnownFrames() {
    static QHash<int, QMargins> frames;
    return frames;
}
// Set on the native window of a dialog that was given its place before it
// was mapped: where it was put, until the window is first exposed.
const char kPlaceToKeep[] = "dialogPlacementPlaceToKeep";

// The dialog's place as it is shown: kept until the window manager has
// mapped it, then told again (see the Expose case of the filter).
// A dialog with a frame of the window manager's is placed again at its
// first paint instead.
void KeepPlace(QDialog* dialog) {
    if (!(dialog->windowFlags() & Qt::FramelessWindowHint)) return;
    if (QWindow* window = dialog->windowHandle()) window->setProperty(kPlaceToKeep, dialog->pos());
}

}  // namespace

bool DialogPlacement::eventFilter(QObject* watched, QEvent* event) {
    // Show reaches the filter before the dialog's own showEvent, where Qt
    // places a dialog that nobody moved (WA_Moved clear) and clears WA_Moved
    // again; the window is mapped after both. Marking the dialog moved keeps
    // Qt's placement off; hiding it clears the mark, so that the next show
    // places it again, as Qt would.
    if (!watched->isWidgetType() && event->type() != QEvent::Expose) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Show) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->isWindow() && dialog->parentWidget() && !dialog->testAttribute(Qt::WA_Moved)) {
            centreOnParent(dialog);
            dialog->setAttribute(Qt::WA_Moved, true);
            dialog->setProperty(kPlaced, true);
            // A dialog with a frame of the window manager's (title bar,
            // borders) gets it only once it is mapped: centred without it,
            // the frame would hang off the centre by half its title bar.
            // The window manager is asked for that frame first, so that the
            // dialog is shown in its place and never moves after.
            if (!(dialog->windowFlags() & Qt::FramelessWindowHint) && dialog->frameGeometry() == dialog->geometry()) {
                const int kind = static_cast<int>(dialog->windowFlags());
                win::FrameExtents frame;
                if (win::FrameExtentsBeforeShown(static_cast<std::uintptr_t>(dialog->winId()), &frame)) {
                    const QMargins margins(frame.left, frame.top, frame.right, frame.bottom);
                    KnownFrames().insert(kind, margins);
                    centreOnParent(dialog, margins);
                } else if (KnownFrames().contains(kind)) {
                    centreOnParent(dialog, KnownFrames().value(kind));
                }
                dialog->setProperty(kFramePending, true);
            }
            KeepPlace(dialog);
        } else if (dialog && dialog->isWindow() && dialog->testAttribute(Qt::WA_Moved)) {
            // Placed by the code that opens it (a message box centred on
            // the window it speaks for).
            KeepPlace(dialog);
        }
    } else if (event->type() == QEvent::Expose) {
        // The window manager has mapped the dialog. Mapping it, it took the
        // window into a frame of its own, and the position Qt read back for
        // the move made before the map may be that frame's before it was
        // placed (the screen's top-left corner): Qt then believes the dialog
        // lies there while the screen shows it in its place, and the next
        // resize or move sends it to that corner. Telling the place again
        // makes the two agree; it changes nothing on the screen.
        auto* window = qobject_cast<QWindow*>(watched);
        if (window && window->isExposed()) {
            const QVariant place = window->property(kPlaceToKeep);
            if (place.isValid()) {
                window->setProperty(kPlaceToKeep, QVariant());
                auto* dialog = qobject_cast<QDialog*>(QWidget::find(window->winId()));
                if (dialog && dialog->isVisible() && dialog->pos() != place.toPoint()) dialog->move(place.toPoint());
            }
        }
        return QObject::eventFilter(watched, event);
    } else if (event->type() == QEvent::Paint) {
        // The first paint comes after the window is mapped, when the frame
        // is known (or known to be none): kept for the next dialog of its
        // kind. The dialog itself stays where it was shown.
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->property(kFramePending).toBool()) {
            dialog->setProperty(kFramePending, QVariant());
            const QRect frame = frameOf(dialog);
            const QRect own = dialog->geometry();
            if (frame != own)
                KnownFrames().insert(static_cast<int>(dialog->windowFlags()),
                                     QMargins(own.left() - frame.left(), own.top() - frame.top(),
                                              frame.right() - own.right(), frame.bottom() - own.bottom()));
        }
    } else if (event->type() == QEvent::Hide) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->windowHandle()) dialog->windowHandle()->setProperty(kPlaceToKeep, QVariant());
        if (dialog && dialog->property(kPlaced).toBool()) {
            dialog->setAttribute(Qt::WA_Moved, false);
            dialog->setProperty(kPlaced, QVariant());
            dialog->setProperty(kFramePending, QVariant());
        }
    }
    return QObject::eventFilter(watched, event);
}
