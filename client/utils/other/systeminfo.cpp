/*
 * Collects machine facts from console queries, the network and graphics adapter lists and the
 * system version, and turns them into short report texts. Most hardware facts go through
 * runCommand, which normalises the output; queries that may return several rows split it into
 * lines first. The device serial combines four of these facts, but a serial already in the
 * registry takes precedence, so the queries behind it run only when none is stored.
 */
#include "other/systeminfo.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "devicefacts.h"
#include "other/algorithm.h"
#include "other/stringfunc.h"
#include "registry.h"
#include "tracery.h"

// A const at namespace scope is local to its file by default; the extern declaration in the header
// is what makes this one visible to others.
const char* const kTervaneToolsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TervaneTools";

namespace {

std::string Upper(std::string s) {
    // toupper is defined only for unsigned char values and EOF, so a byte above 127 must not reach
    // it as a negative char.
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Clean(std::string s) {
    s = SystemInfo::replaceAll(s, "\r", "");
    s = SystemInfo::replaceAll(s, "\n", "");
    s = SystemInfo::replaceAll(s, " ", "");
    return s;
}

std::vector<std::string> ValuesByLines(const std::string& command, const std::string& header) {
    std::vector<std::string> values;
    // Strip stays off because the line breaks separate the rows. Each row is cleaned afterwards,
    // which also drops the CR left by splitting at LF, and rows that end up empty are skipped.
    std::string out = SystemInfo::runCommand(command, header, false);
    for (const std::string& piece : SystemInfo::split(out, "\n")) {
        std::string v = Clean(piece);
        if (!v.empty()) values.push_back(v);
    }
    return values;
}

}  // namespace

std::string SystemInfo::replaceAll(std::string text, const std::string& from, const std::string& to) {
    // An empty search text would match at every position and the loop would not end.
    if (from.empty()) return text;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues behind the inserted text, so a replacement that contains the search text is
        // not replaced again: "a" to "aa" turns "aa" into "aaaa" and stops.
        pos += to.size();
    }
    return text;
}

std::vector<std::string> SystemInfo::split(const std::string& text, const std::string& pattern) {
    std::vector<std::string> pieces;
    // Without this, an empty text would give one empty piece instead of none.
    if (text.empty()) return pieces;
    std::regex re(pattern, std::regex::ECMAScript);
    // Index -1 selects the stretches between the matches. The pattern is a regular expression, so
    // a literal dot or bar has to be escaped by the caller.
    std::sregex_token_iterator it(text.begin(), text.end(), re, -1), end;
    for (; it != end; ++it) pieces.push_back(*it);
    return pieces;
}

std::string SystemInfo::runCommand(const std::string& command, const std::string& header, bool strip) {
    std::string output;
    if (!win::RunWmic(command, &output)) return std::string();
    // Upper-casing both sides makes the header match in any case, and the values come back
    // upper-cased too. With strip, "SerialNumber \r\nab 12\r\n" becomes "AB12".
    output = Upper(output);
    const std::string word = Upper(header);
    if (word.empty() || output.find(word) == std::string::npos) return std::string();
    output = replaceAll(output, word, "");
    if (strip) output = Clean(output);
    return output;
}

std::string SystemInfo::getBaseboardSerial() {
    return runCommand("wmic baseboard get serialnumber", "serialnumber", true);
}

std::string SystemInfo::getBiosSerial() {
    return runCommand("wmic bios get serialnumber", "serialnumber", true);
}

std::string SystemInfo::getCpuId() {
    return runCommand("wmic cpu get processorid", "processorid", true);
}

std::string SystemInfo::getCpuName() {
    std::vector<std::string> names = ValuesByLines("wmic cpu get name", "name");
    // The count comes first, then the names without their blanks: two processors named "Xeon E5"
    // give "2 | XEONE5 | XEONE5", and no answer gives "0 | ".
    std::string text = std::to_string(names.size()) + " | ";
    for (size_t i = 0; i < names.size(); ++i) text += (i ? " | " : "") + names[i];
    return text;
}

std::string SystemInfo::getCpuCores() {
    long long sum = 0;
    // One row per processor, so two processors with 8 cores each give "16". No rows leave the sum
    // at "0".
    for (const std::string& v : ValuesByLines("wmic cpu get NumberOfCores", "NumberOfCores")) sum += atoll(v.c_str());
    return std::to_string(sum);
}

std::string SystemInfo::getBiosVersion() {
    std::string v = runCommand("wmic bios get Version", "Version", true);
    return v.empty() ? "unknown" : v;
}

std::string SystemInfo::getBiosManufacturer() {
    std::string v = runCommand("wmic bios get Manufacturer", "Manufacturer", true);
    return v.empty() ? "unknown" : v;
}

std::string SystemInfo::getMemorySize() {
    std::string v = runCommand("wmic OS get TotalVisibleMemorySize", "TotalVisibleMemorySize", true);
    double kb = static_cast<double>(atoll(v.c_str()));
    // Two divisions by 1024 take kilobytes to gigabytes, and adding 0.5 before the cast rounds to
    // the nearest whole: 16657000 is about 15.89 and gives "16". An empty answer gives "0".
    return std::to_string(static_cast<long long>(kb / 1024.0 / 1024.0 + 0.5));
}

std::string SystemInfo::getScreenSize() {
    std::string w = runCommand("wmic DESKTOPMONITOR where Status='ok' get ScreenWidth", "ScreenWidth", true);
    std::string h = runCommand("wmic DESKTOPMONITOR where Status='ok' get ScreenHeight", "ScreenHeight", true);
    if (w.empty() || h.empty()) return "unknown";
    // A width of 1920 and a height of 1080 give "1920*1080P".
    return w + "*" + h + "P";
}

std::string SystemInfo::getMacAddress() {
    std::vector<std::vector<uint8_t>> adapters;
    if (!win::NetworkAdapterAddresses(&adapters)) return std::string();
    std::string text;
    for (const auto& address : adapters) {
        for (size_t i = 0; i < address.size(); ++i) {
            char byte[4];
            snprintf(byte, sizeof(byte), "%02X", address[i]);
            text += byte;
            // Colons separate the bytes and "#" closes each adapter, as in "00:1A:2B:3C:4D:5E#".
            // This text goes into the device serial, so another format would change every newly
            // computed serial.
            text += (i + 1 < address.size()) ? ":" : "#";
        }
    }
    return text;
}

std::string SystemInfo::getComputerName() {
    std::string name;
    if (!win::ComputerName(&name)) return std::string();
    return Utf8ToAnsi(name);
}

bool SystemInfo::enumGpuNames(std::string& text) {
    text.clear();
    std::vector<std::u16string> names;
    if (!win::GraphicsAdapterNames(&names)) return false;
    // The count is written only when there are names, so an empty list leaves the text empty and
    // getGpuName answers "unknown". Two adapters A and B give "2|A|B".
    if (!names.empty()) text = std::to_string(names.size());
    for (const std::u16string& n : names) text += "|" + WideToAnsi(n.c_str());
    return true;
}

std::string SystemInfo::getGpuName() {
    std::string text;
    enumGpuNames(text);
    return text.empty() ? "unknown" : text;
}

std::string SystemInfo::captionOf(unsigned major, unsigned minor, unsigned platformId, bool workstation, bool amd64,
                                  bool serverR2) {
    // Version 4.0 was used by two systems, which only the platform id tells apart. From 5.2 on,
    // workstation separates desktop from server systems with the same number; serverR2 matters for
    // 5.2 alone.
    if (major == 4 && minor == 0 && platformId == 2) return "Microsoft Windows NT 4.0";
    if (major == 4 && minor == 0 && platformId == 1) return "Microsoft Windows 95";
    if (major == 4 && minor == 10) return "Microsoft Windows 98";
    if (major == 4 && minor == 90) return "Microsoft Windows Me";
    if (major == 5 && minor == 0) return "Microsoft Windows 2000";
    if (major == 5 && minor == 1) return "Microsoft Windows XP";
    if (major == 5 && minor == 2) {
        if (workstation && amd64) return "Microsoft Windows XP Professional x64 Edition";
        return serverR2 ? "Microsoft Windows Server 2003 R2" : "Microsoft Windows Server 2003";
    }
    if (major == 6 && minor == 0) return workstation ? "Microsoft Windows Vista" : "Microsoft Windows Server 2008";
    if (major == 6 && minor == 1) return workstation ? "Microsoft Windows 7" : "Microsoft Windows Server 2008 R2";
    if (major == 6 && minor == 2) return workstation ? "Microsoft Windows 8" : "Microsoft Windows Server 2012";
    if (major == 6 && minor == 3) return workstation ? "Microsoft Windows 8.1" : "Microsoft Windows Server 2012 R2";
    if (major == 10 && minor == 0) {
        return workstation ? "Microsoft Windows 10" : "Microsoft Windows Server 2016 Technical Preview";
    }
    return "unknown OperatingSystem.";
}

void SystemInfo::getOsInfo(std::string& caption, std::string& version) {
    win::OsVersionInfo v = win::OsVersion();
    if (!v.ok) {
        caption = "unknown OperatingSystem.";
        version = "0.0.0.0";
        return;
    }
    caption = captionOf(v.major, v.minor, v.platformId, v.workstation, v.amd64, v.serverR2);
    // The fourth part is the platform id, not a revision: build 19045 of 10.0 on platform 2 gives
    // "10.0.19045.2".
    version = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + "." +
              std::to_string(v.platformId);
}

std::string SystemInfo::getOsName() {
    std::string caption, version;
    getOsInfo(caption, version);
    return caption.empty() ? "unknown" : caption;
}

std::string SystemInfo::getOsVersion() {
    std::string caption, version;
    getOsInfo(caption, version);
    return version;
}

std::string SystemInfo::getModel() {
    // The whole caption must match, so the server system that shares version 6.1 is reported as
    // "pc".
    return getOsName() == "Microsoft Windows 7" ? "WIN7" : "pc";
}

std::string SystemInfo::getReserved1() { return "0"; }
std::string SystemInfo::getReserved2() { return "0"; }
std::string SystemInfo::getReserved3() { return "0"; }
std::string SystemInfo::getReserved4() { return "0"; }
std::string SystemInfo::getReserved5() { return "0"; }
std::string SystemInfo::getReserved6() { return "unknown"; }

std::string SystemInfo::computeDeviceSerial(const std::string& cpuId, const std::string& baseboard,
                                            const std::string& bios, const std::string& mac) {
    std::string serial;
    // The order of the parts and the dashes are part of the serial's definition; changing either
    // gives the same machine a different serial. An empty fact keeps its dash, so the others stay
    // in place.
    Algorithm::instance().md5Hex(cpuId + "-" + baseboard + "-" + bios + "-" + mac, serial, true);
    return serial;
}

std::string SystemInfo::getDeviceSerial() {
    std::string stored;
    // A stored serial is returned as it is, without comparing it with the hardware, so it survives
    // a changed part or network adapter.
    if (win::Registry::GetString(kTervaneToolsKey, "sn", &stored) && !stored.empty()) {
        LOG_TRACE("read sn from key. sn = %s", stored.c_str());
        return stored;
    }
    std::string serial = computeDeviceSerial(getCpuId(), getBaseboardSerial(), getBiosSerial(), getMacAddress());
    if (win::Registry::SetString(kTervaneToolsKey, "sn", serial)) {
        LOG_TRACE("write sn from key. sn = %s", serial.c_str());
    } else {
        // Nothing was stored, so the next call queries the machine again and gets the same serial
        // only while the facts are unchanged.
        LOG_ERROR("sn cannot be stored under %s; using the computed one", kTervaneToolsKey);
    }
    return serial;
}
