// A key combination that one window answers while the keyboard is anywhere
// inside it, even in a window of another toolkit embedded there (the
// session library's game window, which would otherwise take every key and
// hand it to the game machine).
//
// WindowHotKey registers the combination with the platform layer's hot keys
// for the window (on X11 a key grab on that window: the combination goes to
// this process instead of the window that has the keyboard, and never to
// other programs), and emits activated() once for every press: a held-down
// combination does not repeat, and the same key with other modifiers is not
// taken. The layer's messages are read when its connection becomes readable
// and handed to every native event filter of the application (as the
// window system hands hot-key messages to the thread), so registrations of
// other owners (GlobalShortCut) still get theirs.
//
// Threads: GUI thread only. Lifetime: registered from construction (when
// the window id names a window) until destruction.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QSocketNotifier;

class WindowHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // `window` is the native window id (QWidget::winId()); `modifiers` and
    // `virtualKey` as the layer's hot keys take them.
    WindowHotKey(quintptr window, quint32 modifiers, quint32 virtualKey, QObject* parent = nullptr);
    ~WindowHotKey() override;

    bool isRegistered() const { return m_bRegistered; }
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

    // Reads the layer's waiting hot-key messages and hands each to the
    // application's native event filters.
    static void dispatchMessages();

signals:
    void activated();

private:
    int m_iId = 0;
    bool m_bRegistered = false;
    QSocketNotifier* m_pNotifier = nullptr;
};
