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

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "other/updateinfo.h"
#include "view/gameframe/deviceinfo.h"

class UpdateWire {
public:
    using Form = std::map<std::string, std::string>;
    // (level, text) as PortalWire writes them: 0 trace .. 4 error.
    using LogLines = std::vector<std::pair<int, std::string>>;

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
    // The registry's "Version" as the dialog shows it: missing or blank (a
    // build that no installer has registered) is the program's own version
    // name, as installedCode falls back to the program's own code.
    static std::string installedVersion(const std::string& registryText, const std::string& ownName);
    // An offer is made only for a strictly higher code.
    static bool isNewer(int offeredCode, int installedCode) { return offeredCode > installedCode; }

    // An update or download address: https, or http to a loopback address.
    static bool isAllowedUrl(const QUrl& url);
    // The installer's file name: the last element of the URL's path (no
    // query or fragment); empty when the URL is not allowed, or the name is
    // empty, ".", "..", holds ".." or a separator ("/" or "\") or a NUL.
    static QString installerFileName(const QString& url);

    // --- the version request ("/api/version/retval") -----------------------
    // Its form: device_name, model, os, sn, version_code, version_name, from
    // the device record (the program's own version, converted from the local
    // code page to UTF-8). No user token.
    static Form requestForm(const T_DeviceInfo& device);
    // Reads a (deciphered) reply into *update: "status" (200), "msg", then
    // "data" with version_code, version_name, version_url, title, content,
    // is_tip, is_force_upgrade, is_hot_upgrade and md5, all required (a JSON
    // null counts as missing; an empty text is accepted). A flag is true only
    // when its value's text reads as the integer 1 (JSON true is not).
    // False on any failure, with the error line in `log`; true with the
    // record's trace lines in `log`. *update is written only on success.
    static bool parseReply(const std::string& reply, T_UPDATE* update, LogLines& log);
};
