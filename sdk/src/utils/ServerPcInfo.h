// Short texts that describe the local machine, ready to be put into the JSON
// bodies the session posts to the back end. Several getters return their value
// already wrapped in double quotes (with quotes and backslashes inside
// escaped).
//
// Exported from winkqsdk. One object is not to be shared between threads while
// GetGlKeyName runs.
#pragma once

#include <string>
#include <vector>

#include "sysinfo.h"

class CServerPcInfo {
public:
    CServerPcInfo();
    ~CServerPcInfo();
    CServerPcInfo(const CServerPcInfo&);
    CServerPcInfo& operator=(const CServerPcInfo&);

    // The processor name in quotes; "" when it cannot be read at all.
    std::string GetCpuInfo();
    // Each graphics adapter's description in quotes, joined with ",".
    std::string GetGpuInfo();
    // The physical memory in MiB, in quotes.
    std::string GetMemInfo();
    // {"Volume":"C","size":465} per fixed drive (size in GiB), joined with ",".
    std::string GetDiskInfo();
    // The product name in quotes ("\"\"" when it cannot be read).
    std::string GetOsVersionInfo();
    // {"ip":"a,b","mac":"xx-xx-xx-xx-xx-xx"} per network adapter, joined with ",".
    std::string GetNetWorkInfo();  // name fixed by the design
    std::string GetHostName();
    // Seconds since 1970-01-01 UTC.
    std::string GetTimeMs();  // name fixed by the design
    // Microseconds since 1970-01-01 UTC.
    std::string GetTimeS();  // name fixed by the design
    // 32 lower-case hexadecimal digits: MD5 of the adapters' hardware addresses
    // and the host name.
    std::string GetGlKeyName();
    // count characters drawn from a fixed 42-character table; the generator is
    // seeded with the current second.
    std::string GetRandString(int count);
    // The product name in quotes, a blank, the release id, then " 64" or " 32".
    std::string GetSystemModule();  // name fixed by the design

    // The formatting of GetDiskInfo and GetNetWorkInfo. FormatNetWorkInfo also
    // appends each adapter's hardware address text to *macs when given.
    static std::string FormatDiskInfo(const std::vector<win::FixedVolume>& volumes);
    static std::string FormatNetWorkInfo(const std::vector<win::NetAdapter>& adapters, std::string* macs);

private:
    std::string m_strKey;  // the identity text GetGlKeyName hashes
};
