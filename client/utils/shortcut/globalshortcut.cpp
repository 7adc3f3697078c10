/*
 * Registers one key combination with the platform layer and turns its press messages into a
 * signal. The constructor fills the key table, and setHotKey uses it to derive the native key and
 * modifiers, from which the registration's identifier is built. Messages travel from the layer
 * through WindowHotKey::dispatchMessages to the application's native event filters, where
 * WinEventFilter looks the pair up in m_registered, the state it shares with its owner.
 */
#include "shortcut/globalshortcut.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "hotkey.h"
#include "shortcut/windowhotkey.h"
#include "tracery.h"

namespace {
// Bits outside this mask, such as Qt's keypad flag, stay in the key part when setHotKey splits a
// chord, so the table lookup then gives 0.
constexpr quint32 kAllMods = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
}

bool WinEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long*) {
    if (eventType != "windows_generic_MSG" || message == nullptr) return false;
    const auto* msg = static_cast<const win::HotKeyMessage*>(message);
    if (msg->message != win::HOTKEY_WM_HOTKEY) return false;
    // lParam holds the virtual key in its high 16 bits and the modifiers in the low 16;
    // m_registered is keyed in the same order.
    const quint32 key = msg->lParam >> 16;
    const quint32 mods = msg->lParam & 0xFFFF;
    if (m_shortcut->m_registered.contains(qMakePair(key, mods))) {
        emit m_shortcut->activated();
        return true;
    }
    // A message for a window's own hot key can end up here; returning false leaves it to the
    // filter that owns it.
    LOG_WARNING("keycode = %d, modifiers = %d", static_cast<int>(key), static_cast<int>(mods));
    return false;
}

GlobalShortCut::GlobalShortCut() {
    QMap<quint32, quint32>& t = m_keyTable;
    for (quint32 c = 0x41; c <= 0x5A; ++c) t[c] = c;
    for (quint32 c = 0x30; c <= 0x39; ++c) t[c] = c;
    const quint32 shifted[] = {0x29, 0x21, 0x40, 0x23, 0x24, 0x25, 0x5E, 0x26, 0x2A, 0x28};
    // The list is ordered by digit: 0x25 (%) stands at index 5 and gives 0x35, the key of the
    // digit 5.
    for (quint32 i = 0; i < 10; ++i) t[shifted[i]] = 0x30 + i;
    for (quint32 i = 0; i < 24; ++i) t[Qt::Key_F1 + i] = 0x70 + i;
    const quint32 pairs[][2] = {
        {0x3D, 0xBB}, {0x2B, 0xBB}, {0x2D, 0xBD}, {0x5F, 0xBD}, {0x3B, 0xBA}, {0x3A, 0xBA}, {0x2C, 0xBC},
        {0x3C, 0xBC}, {0x2E, 0xBE}, {0x3E, 0xBE}, {0x2F, 0xBF}, {0x3F, 0xBF}, {0x5B, 0xDB}, {0x7B, 0xDB},
        {0x5D, 0xDD}, {0x7D, 0xDD}, {0x5C, 0xDC}, {0x7C, 0xDC}, {0x27, 0xDE}, {0x22, 0xDE}, {0x60, 0xC0},
        {0x7E, 0xC0}, {0xD7, 0x6A}, {0x20, 0x20},
        {Qt::Key_Escape, 0x1B}, {Qt::Key_Tab, 0x09}, {Qt::Key_Backspace, 0x08}, {Qt::Key_Return, 0x0D},
        {Qt::Key_Enter, 0x0D}, {Qt::Key_Clear, 0x0C}, {Qt::Key_Insert, 0x2D}, {Qt::Key_Delete, 0x2E},
        {Qt::Key_Pause, 0x13}, {Qt::Key_Home, 0x24}, {Qt::Key_End, 0x23}, {Qt::Key_Left, 0x25},
        {Qt::Key_Up, 0x26}, {Qt::Key_Right, 0x27}, {Qt::Key_Down, 0x28}, {Qt::Key_PageUp, 0x21},
        {Qt::Key_PageDown, 0x22}, {Qt::Key_Shift, 0x10}, {Qt::Key_Control, 0x11}, {Qt::Key_Alt, 0x12},
        {Qt::Key_CapsLock, 0x14}, {Qt::Key_NumLock, 0x90}, {Qt::Key_ScrollLock, 0x91}, {Qt::Key_Help, 0x2F},
        {Qt::Key_Select, 0x29}, {Qt::Key_Print, 0x2A}, {Qt::Key_Printer, 0x2B}, {Qt::Key_Execute, 0x2C},
        {Qt::Key_VolumeDown, 0xAE}, {Qt::Key_VolumeMute, 0xAD}, {Qt::Key_VolumeUp, 0xAF},
        {Qt::Key_MediaPlay, 0xB3}, {Qt::Key_MediaStop, 0xB2},
    };
    for (const auto& p : pairs) t[p[0]] = p[1];
}

GlobalShortCut::~GlobalShortCut() {
    unsetHotKey();
    delete m_pNotifier;
    if (m_pFilter != nullptr) {
        // The application holds a bare pointer to the filter, so removal comes before deletion,
        // and the application object must still exist here.
        QCoreApplication::instance()->removeNativeEventFilter(m_pFilter);
        delete m_pFilter;
    }
}

quint32 GlobalShortCut::toNativeKey(quint32 qtKey) const { return m_keyTable.value(qtKey, 0); }

quint32 GlobalShortCut::toNativeModifiers(Qt::KeyboardModifiers modifiers) {
    quint32 native = 0;
    if (modifiers & Qt::ShiftModifier) native |= win::HOTKEY_MOD_SHIFT;
    if (modifiers & Qt::ControlModifier) native |= win::HOTKEY_MOD_CONTROL;
    if (modifiers & Qt::AltModifier) native |= win::HOTKEY_MOD_ALT;
    if (modifiers & Qt::MetaModifier) native |= win::HOTKEY_MOD_WIN;
    return native;
}

bool GlobalShortCut::setHotKey(const QString& keyText) {
    m_keySequence = QKeySequence(keyText, QKeySequence::NativeText);
    if (m_pFilter == nullptr) {
        m_pFilter = new WinEventFilter(this);
        QCoreApplication::instance()->installNativeEventFilter(m_pFilter);
    }
    if (m_keySequence.isEmpty()) {
        m_key = 0;
        m_mods = Qt::NoModifier;
    } else {
        // A chord is key and modifiers in one number: Alt+` is 0x08000060, which splits into key
        // 0x60 and the Alt bit 0x08000000, and the table turns 0x60 into 0xC0.
        const quint32 first = static_cast<quint32>(m_keySequence[0]);
        m_key = first & ~kAllMods;
        m_mods = Qt::KeyboardModifiers(first & kAllMods);
    }
    const quint32 nativeKey = toNativeKey(m_key);
    const quint32 nativeMods = toNativeModifiers(m_mods);
    LOG_TRACE("key = %s, nativeKey = %x, nativeMods = %x", keyText.toUtf8().constData(), nativeKey, nativeMods);
    LOG_TRACE("m_key = %x m_mods = %x allMods = %x QKeySequence = %s", m_key, static_cast<quint32>(m_mods), kAllMods,
              QKeySequence(static_cast<int>(m_mods) | static_cast<int>(m_key)).toString().toUtf8().constData());
    // An empty text ends here too, since key 0 is not in the table.
    if (nativeKey == 0 || nativeMods == 0) {
        LOG_ERROR("registerHotKey is error");
        return false;
    }
    m_registered.insert(qMakePair(nativeKey, nativeMods), this);
    const bool ok = win::RegisterHotKey(static_cast<int>(hotKeyId(nativeKey, nativeMods)), nativeMods, nativeKey);
    if (ok && m_pNotifier == nullptr && win::HotKeyEventFd() >= 0) {
        m_pNotifier = new QSocketNotifier(win::HotKeyEventFd(), QSocketNotifier::Read);
        connect(m_pNotifier, &QSocketNotifier::activated, this, &GlobalShortCut::readMessages);
    }
    // Messages already waiting are handed out at once, without relying on the notifier.
    if (ok) readMessages();
    return ok;
}

bool GlobalShortCut::unsetHotKey() {
    // The identifier is recomputed from the last chord parsed, so a release must come before
    // setHotKey parses another one.
    return win::UnregisterHotKey(static_cast<int>(hotKeyId(toNativeKey(m_key), toNativeModifiers(m_mods))));
}

void GlobalShortCut::readMessages() {
    // Every native event filter sees them: the process's other hot keys
    // (a window's own, WindowHotKey) share the connection and its messages.
    WindowHotKey::dispatchMessages();
}
