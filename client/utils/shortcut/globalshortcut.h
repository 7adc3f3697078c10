// The system-wide show/hide key of the main window.
//
// GlobalShortCut turns a Qt key-sequence text ("Alt+`") into a virtual key
// and modifier bits through a fixed table, registers them with the platform
// layer's hot keys (an X11 key grab on Linux) and emits activated() for every
// press of the combination, whichever program has the focus. The layer's
// messages are read when its connection becomes readable and pass through
// WinEventFilter, which recognises the registered pair.
//
// Threads: GUI thread only. Lifetime: created without parent by its owner,
// which deletes it; the destructor releases the registration and the filter,
// so no message reaches a filter whose owner is gone.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QKeySequence>
#include <QMap>
#include <QObject>
#include <QPair>

class QSocketNotifier;
class GlobalShortCut;

class WinEventFilter : public QAbstractNativeEventFilter {
public:
    explicit WinEventFilter(GlobalShortCut* shortcut) : m_shortcut(shortcut) {}
    ~WinEventFilter() override = default;
    // eventType "windows_generic_MSG" with a win::HotKeyMessage: true (and
    // activated()) for the registered pair; everything else passes.
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

private:
    GlobalShortCut* m_shortcut;
};

class GlobalShortCut : public QObject {
    Q_OBJECT
public:
    GlobalShortCut();
    ~GlobalShortCut() override;

    // Parses the key text and registers its first chord; false for an empty
    // text, a key the table lacks, a key without Shift, Control, Alt or Meta,
    // or a combination the system refused.
    bool setHotKey(const QString& keyText);
    bool unsetHotKey();

    quint32 toNativeKey(quint32 qtKey) const;
    static quint32 toNativeModifiers(Qt::KeyboardModifiers modifiers);
    // The registration's identifier: virtual key XOR modifier bits.
    static quint32 hotKeyId(quint32 nativeKey, quint32 nativeMods) { return nativeKey ^ nativeMods; }

signals:
    void activated();

private:
    friend class WinEventFilter;
    void readMessages();

    QHash<QPair<quint32, quint32>, GlobalShortCut*> m_registered;
    WinEventFilter* m_pFilter = nullptr;
    QKeySequence m_keySequence;
    quint32 m_key = 0;
    Qt::KeyboardModifiers m_mods;
    QMap<quint32, quint32> m_keyTable;
    QSocketNotifier* m_pNotifier = nullptr;
};
