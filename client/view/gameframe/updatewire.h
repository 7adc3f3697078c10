// The update check's rules, without I/O: the check interval, the installed
// version code, whether an offer is newer, which update and installer
// addresses are accepted, and the installer's file name.
//
// One file-name function serves the worker, the updater dialog and the main
// window, so the three always agree on where the installer lies.
// Thread-safe: no state.
#pragma once

#include <QString>
#include <QUrl>

#include <string>

class UpdateWire {
public:
    static constexpr long long kDefaultIntervalMs = 3600000;
    static constexpr long long kMinIntervalMs = 60000;

    // The integer at the start of a text (optional sign, then digits); ok is
    // false when the text starts with no digit or the number overflows int.
    static int leadingInt(const std::string& text, bool* ok = nullptr);
    // [Other] update as the interval: a text that starts with no number, or
    // a number below 60 s, gives the default.
    static long long intervalMs(const std::string& text);
    // The registry's "Code": missing (empty) or unreadable counts as the
    // program's own version code.
    static int installedCode(const std::string& registryText, int ownCode);
    // An offer is made only for a strictly higher code.
    static bool isNewer(int offeredCode, int installedCode) { return offeredCode > installedCode; }

    // An update or download address: https, or http to a loopback address.
    static bool isAllowedUrl(const QUrl& url);
    // The installer's file name: the last element of the URL's path (no
    // query or fragment); empty when the URL is not allowed, or the name is
    // empty, ".", "..", holds ".." or a separator ("/" or "\") or a NUL.
    static QString installerFileName(const QString& url);
};
