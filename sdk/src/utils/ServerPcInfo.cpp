/*
 * Collects facts about the local machine through the win:: functions and formats them as text,
 * mostly as JSON fragments. The two static Format functions work only on the lists they are given,
 * so their output can be produced without querying the system. The only state is m_strKey:
 * GetNetWorkInfo appends hardware addresses to it, and GetGlKeyName clears it, fills it through
 * that call, adds the host name and hashes the result.
 */
#include "ServerPcInfo.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "HexConv.h"
#include "Md5.h"

namespace {

// A text inside double quotes, with the characters JSON cannot carry plainly
// escaped.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Bytes 00 1a 2b give "00-1a-2b": every byte but the last brings its own dash, and an empty
// address gives an empty text. part holds two digits, a dash and the terminator.
std::string MacText(const std::vector<uint8_t>& address) {
    std::string text;
    char part[4];
    for (size_t i = 0; i < address.size(); i++) {
        std::snprintf(part, sizeof(part), i + 1 < address.size() ? "%02x-" : "%02x", address[i]);
        text += part;
    }
    return text;
}

// The table is fixed by the design: a to z without w, then the signs.
const char kRandTable[] = "abcdefghijklmnopqrstuvxyz!@#%^&*()_+{}:,./";

}  // namespace

CServerPcInfo::CServerPcInfo() = default;
CServerPcInfo::~CServerPcInfo() = default;
CServerPcInfo::CServerPcInfo(const CServerPcInfo&) = default;
CServerPcInfo& CServerPcInfo::operator=(const CServerPcInfo&) = default;

std::string CServerPcInfo::GetCpuInfo() {
    std::string name;
    if (!win::GetProcessorName(&name)) {
        return std::string();
    }
    return Quoted(name);
}

std::string CServerPcInfo::GetGpuInfo() {
    std::vector<std::string> adapters;
    if (!win::GetGraphicsAdapters(&adapters)) {
        return std::string();
    }
    std::string text;
    for (const std::string& description : adapters) {
        // An empty text reliably means "first item", since Quoted returns at least its two quotes.
        if (!text.empty()) {
            text += ",";
        }
        text += Quoted(description);
    }
    return text;
}

std::string CServerPcInfo::GetMemInfo() {
    char text[32];
    // Integer division rounds down to whole MiB: 17179869184 bytes give "16384".
    std::snprintf(text, sizeof(text), "\"%lld\"",
                  static_cast<long long>(win::GetPhysicalMemoryBytes() / 1048576ull));
    return text;
}

std::string CServerPcInfo::FormatDiskInfo(const std::vector<win::FixedVolume>& volumes) {
    std::string text;
    for (const win::FixedVolume& v : volumes) {
        char item[64];
        // The shift by 30 rounds down to whole GiB: 500107862016 bytes show as 465, and a volume
        // below 1 GiB shows as 0.
        std::snprintf(item, sizeof(item), "{\"Volume\":\"%c\",\"size\":%d}", v.letter,  // wire text fixed by the design
                      static_cast<int>(v.totalBytes >> 30));
        if (!text.empty()) {
            text += ",";
        }
        text += item;
    }
    return text;
}

std::string CServerPcInfo::GetDiskInfo() {
    return FormatDiskInfo(win::GetFixedVolumes());
}

std::string CServerPcInfo::GetOsVersionInfo() {
    std::string product, release;
    win::GetOsProductName(&product, &release);
    return Quoted(product);
}

std::string CServerPcInfo::FormatNetWorkInfo(const std::vector<win::NetAdapter>& adapters, std::string* macs) {
    std::string text;
    for (const win::NetAdapter& a : adapters) {
        std::string ips;
        for (const std::string& ip : a.ipv4) {
            if (!ips.empty()) {
                ips += ",";
            }
            ips += ip;
        }
        const std::string mac = MacText(a.hardwareAddress);
        // Appended without a separator and without clearing *macs first; emptying it is up to the
        // caller.
        if (macs != nullptr) {
            *macs += mac;
        }
        if (!text.empty()) {
            text += ",";
        }
        text += "{\"ip\":\"" + ips + "\",\"mac\":\"" + mac + "\"}";
    }
    return text;
}

std::string CServerPcInfo::GetNetWorkInfo() {
    std::vector<win::NetAdapter> adapters;
    if (!win::GetNetworkAdapters(&adapters)) {
        return std::string();
    }
    // Each successful call adds the addresses to m_strKey again, which is why GetGlKeyName clears
    // it before calling.
    return FormatNetWorkInfo(adapters, &m_strKey);
}

std::string CServerPcInfo::GetHostName() {
    return win::GetLocalHostName();
}

std::string CServerPcInfo::GetTimeMs() {
    char text[32];
    std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(std::time(nullptr)));
    return text;
}

std::string CServerPcInfo::GetTimeS() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    char text[32];
    std::snprintf(text, sizeof(text), "%llu",
                  static_cast<unsigned long long>(
                      std::chrono::duration_cast<std::chrono::microseconds>(since).count()));
    return text;
}

std::string CServerPcInfo::GetGlKeyName() {
    // The order decides the digest: addresses in adapter order, then the host name. The JSON
    // returned by GetNetWorkInfo is dropped, as only its effect on m_strKey matters. If the
    // adapters cannot be read, the host name alone is hashed.
    m_strKey.clear();
    GetNetWorkInfo();
    m_strKey += GetHostName();

    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<unsigned char*>(&m_strKey[0]), static_cast<unsigned int>(m_strKey.size()));
    unsigned char digest[16];
    MD5Final(&context, digest);
    char hex[32];
    hex2str(digest, 16, hex, 0);
    // hex2str writes exactly 32 digits and no terminator, so the length must be passed explicitly.
    return std::string(hex, sizeof(hex));
}

std::string CServerPcInfo::GetRandString(int count) {
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    std::string text;
    // Leaves out the array's terminating NUL, so the index below runs from 0 to 41 and no NUL is
    // drawn.
    const int size = static_cast<int>(sizeof(kRandTable) - 1);
    for (int i = 0; i < count; i++) {
        text += kRandTable[std::rand() % size];
    }
    return text;
}

std::string CServerPcInfo::GetSystemModule() {
    std::string product, release;
    bool ok = win::GetOsProductName(&product, &release);
    std::string text = Quoted(product) + " ";
    if (ok) {
        text += release;
    }
    // This piece brings its own blank, so when the release id is left out two blanks separate the
    // product from the number.
    text += win::IsNative64BitSystem() ? " 64" : " 32";
    return text;
}
