/*
 * Ties one key combination to one window under an identifier of its own and signals its presses.
 * Each registered object is a native event filter, and whichever notifier fires, dispatchMessages
 * takes the waiting messages for all owners and offers them to the application's filters.
 */
#include "shortcut/windowhotkey.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include "hotkey.h"
#include "tracery.h"

namespace {
// Identifiers of window registrations, apart from the system-wide ones
// (virtual key XOR modifier bits, below 0x10000).
int g_nextId = 0x10000;
}  // namespace

WindowHotKey::WindowHotKey(quintptr window, quint32 modifiers, quint32 virtualKey, QObject* parent)
    : QObject(parent), m_iId(g_nextId++) {
    m_bRegistered = window != 0 && win::RegisterWindowHotKey(m_iId, window, modifiers, virtualKey);
    if (!m_bRegistered) {
        LOG_WARNING("the window key %x (modifiers %x) could not be registered", virtualKey, modifiers);
        // No filter is installed on this path, and the destructor skips its clean-up by the same
        // flag.
        return;
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    if (win::HotKeyEventFd() >= 0) {
        m_pNotifier = new QSocketNotifier(win::HotKeyEventFd(), QSocketNotifier::Read, this);
        connect(m_pNotifier, &QSocketNotifier::activated, this, [] { dispatchMessages(); });
    }
}

WindowHotKey::~WindowHotKey() {
    if (!m_bRegistered) return;
    win::UnregisterHotKey(m_iId);
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowHotKey::nativeEventFilter(const QByteArray& eventType, void* message, long*) {
    if (eventType != "windows_generic_MSG" || message == nullptr) return false;
    const auto* msg = static_cast<const win::HotKeyMessage*>(message);
    // Matching by identifier keeps two windows with the same combination apart.
    if (msg->message != win::HOTKEY_WM_HOTKEY || msg->id != m_iId) return false;
    emit activated();
    return true;
}

void WindowHotKey::dispatchMessages() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (win::HotKeyMessage message : win::TakeHotKeyMessages()) {
        long result = 0;
        // The first filter to return true ends the round for that message; the pointer is valid
        // only during the call.
        if (dispatcher) dispatcher->filterNativeEvent("windows_generic_MSG", &message, &result);
    }
}
