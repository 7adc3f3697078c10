/*
 * Answers questions about the machine from /proc, /etc, /sys and a few system calls. Paths to
 * files, folders and volumes go through Under, which puts the root from SetSysInfoRoot in front,
 * so a prepared folder tree can take the system's place. Network adapters, the host name and the
 * machine type come from the running system whatever the root is. The root is the only shared
 * state and is copied out under its mutex.
 */
#include "sysinfo.h"

#include "textutil.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>

namespace win {
namespace {

std::mutex g_rootLock;
std::string g_root = "/";

// root + an absolute system path, with one "/" between them.
std::string Under(const std::string& path) {
    // Trailing slashes go because path brings its own: "/" becomes empty and gives
    // "/proc/cpuinfo", and "/tmp/t/" gives "/tmp/t/proc/cpuinfo".
    std::string root = SysInfoRoot();
    while (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    return root + path;
}

// The value of the first "key : value" line of a /proc text whose key is name.
bool ProcField(const std::string& text, const std::string& name, std::string* value) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first colon divides the line, so the value may hold more of them. Trimming the
        // key removes the TABs that /proc/cpuinfo puts before the colon.
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        if (Trim(line.substr(0, colon)) == name) {
            *value = Trim(line.substr(colon + 1));
            return true;
        }
    }
    return false;
}

// A value of an os-release file: KEY=value, KEY="value" or KEY='value'.
bool OsReleaseField(const std::string& text, const std::string& key, std::string* value) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = Trim(line);
        // The "=" is part of the comparison and the match starts at the line's first character, so
        // "VERSION" does not match VERSION_ID and "NAME" does not match PRETTY_NAME.
        if (line.compare(0, key.size() + 1, key + "=") != 0) {
            continue;
        }
        std::string v = line.substr(key.size() + 1);
        // The size check keeps a lone quote, which is both first and last character, from being
        // taken as a pair.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            char quote = v.front();
            v = v.substr(1, v.size() - 2);
            // As in a shell, a backslash escapes the next character only inside double quotes:
            // a\"b becomes a"b. Within single quotes it stays as it is.
            if (quote == '"') {
                std::string plain;
                for (size_t i = 0; i < v.size(); i++) {
                    if (v[i] == '\\' && i + 1 < v.size()) {
                        i++;
                    }
                    plain += v[i];
                }
                v = plain;
            }
        }
        *value = v;
        return true;
    }
    return false;
}

// Mount points in /proc/self/mounts write blanks and a few others as \ooo.
std::string UnescapeMountField(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // Three characters must follow the backslash: in "\040" the size is 4 and 0 + 3 < 4 holds,
        // so octal 40 gives 32, a blank. Anything else is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string digits = s.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

uint64_t VolumeBytes(const std::string& mountPoint, bool* ok) {
    struct statvfs st {};
    *ok = statvfs(Under(mountPoint).c_str(), &st) == 0;
    // f_blocks counts units of f_frsize, not of f_bsize: 1000 blocks of 4096 bytes give 4096000.
    // The widening comes before the multiplication so that the product has 64 bits.
    return *ok ? static_cast<uint64_t>(st.f_blocks) * st.f_frsize : 0;
}

// Names of a vendor and device from a pci.ids text ("" when not listed).
void PciNames(const std::string& ids, const std::string& vendor, const std::string& device,
              std::string* vendorName, std::string* deviceName) {
    std::istringstream lines(ids);
    std::string line;
    bool inVendor = false;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Lines without a leading TAB start a vendor's block. Reaching the next one after a match
        // means the device is not listed, so the search ends with only the vendor's name set.
        if (line[0] != '\t') {
            if (inVendor) {
                return;
            }
            if (line.size() > 6 && line.compare(0, 4, vendor) == 0 && line[4] == ' ') {
                *vendorName = Trim(line.substr(4));
                inVendor = true;
            }
            continue;
        }
        // Device lines have one TAB, the id at 1 to 4 and a blank at 5. Lines with two TABs are
        // subsystems of a device and must not match.
        if (inVendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device) == 0 &&
            line[5] == ' ') {
            *deviceName = Trim(line.substr(5));
            return;
        }
    }
}

// Brings a sysfs number into the form used in pci.ids: "0xABCD" with a newline becomes "abcd". An
// unreadable file gives an empty string.
std::string PciId(const std::string& file) {
    std::string text;
    if (!ReadTextFile(file, &text)) {
        return std::string();
    }
    text = Trim(text);
    if (text.compare(0, 2, "0x") == 0) {
        text = text.substr(2);
    }
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

void SetSysInfoRoot(const std::string& folder) {
    std::lock_guard<std::mutex> guard(g_rootLock);
    // An empty folder brings back the real system's root.
    g_root = folder.empty() ? "/" : folder;
}

std::string SysInfoRoot() {
    std::lock_guard<std::mutex> guard(g_rootLock);
    return g_root;
}

// True means that cpuinfo could be read; the name is still empty when none of the keys is there.
bool GetProcessorName(std::string* name) {
    std::string text;
    if (!ReadTextFile(Under("/proc/cpuinfo"), &text)) {
        return false;
    }
    name->clear();
    // The keys are tried in order of preference, each over the whole text, because cpuinfo's
    // fields differ between processor architectures.
    for (const char* key : {"model name", "Processor", "Hardware"}) {
        if (ProcField(text, key, name)) {
            break;
        }
    }
    return true;
}

bool GetOsProductName(std::string* productName, std::string* releaseId) {
    std::string text;
    // The file under /usr/lib is read only when the one in /etc cannot be, so fields of the two
    // are never mixed.
    if (!ReadTextFile(Under("/etc/os-release"), &text) && !ReadTextFile(Under("/usr/lib/os-release"), &text)) {
        return false;
    }
    productName->clear();
    releaseId->clear();
    if (!OsReleaseField(text, "PRETTY_NAME", productName)) {
        OsReleaseField(text, "NAME", productName);
    }
    OsReleaseField(text, "VERSION_ID", releaseId);
    return true;
}

bool GetGraphicsAdapters(std::vector<std::string>* descriptions) {
    descriptions->clear();
    const std::string folder = Under("/sys/bus/pci/devices");
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    std::vector<std::string> devices;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            devices.push_back(name);
        }
    }
    closedir(dir);
    // readdir promises no order; sorting by device name keeps the list the same from call to call.
    std::sort(devices.begin(), devices.end());

    std::string ids;
    bool haveIds = ReadTextFile(Under("/usr/share/misc/pci.ids"), &ids) ||
                   ReadTextFile(Under("/usr/share/hwdata/pci.ids"), &ids);
    for (const std::string& device : devices) {
        const std::string base = folder + "/" + device + "/";
        std::string cls = PciId(base + "class");
        // The first two digits of a PCI class are the base class, and 03 is display controllers:
        // "0x030000" becomes "030000" and passes.
        if (cls.size() < 2 || cls.compare(0, 2, "03") != 0) {
            continue;
        }
        std::string vendorId = PciId(base + "vendor");
        std::string deviceId = PciId(base + "device");
        std::string vendorName, deviceName;
        if (haveIds) {
            PciNames(ids, vendorId, deviceId, &vendorName, &deviceName);
        }
        // Both names are needed; with only one, or without a pci.ids file, the entry shows the raw
        // ids, as in "PCI abcd:1234".
        if (!vendorName.empty() && !deviceName.empty()) {
            descriptions->push_back(vendorName + " " + deviceName);
        } else {
            descriptions->push_back("PCI " + vendorId + ":" + deviceId);
        }
    }
    return true;
}

uint64_t GetPhysicalMemoryBytes() {
    std::string text, value;
    if (!ReadTextFile(Under("/proc/meminfo"), &text) || !ProcField(text, "MemTotal", &value)) {
        return 0;
    }
    // The field reads like "16384 kB": strtoull stops at the blank, and 16384 * 1024 gives
    // 16777216 bytes.
    return std::strtoull(value.c_str(), nullptr, 10) * 1024;
}

// Gives the root file system the letter C and further disk mounts D to Z in the order of the mount
// table. If the table cannot be read, the text stays empty and only the root can be listed.
std::vector<FixedVolume> GetFixedVolumes() {
    std::vector<FixedVolume> volumes;
    std::string text;
    ReadTextFile(Under("/proc/self/mounts"), &text);

    struct Mount {
        std::string source, point;
    };
    std::vector<Mount> mounts;
    std::set<std::string> counted;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Mount m;
        if (!(fields >> m.source >> m.point)) {
            continue;
        }
        m.source = UnescapeMountField(m.source);
        m.point = UnescapeMountField(m.point);
        // The sources mounted at the root are collected before any other mount is judged, so a
        // second mount of the same device is left out even if its line comes first.
        if (m.point == "/") {
            counted.insert(m.source);
        } else {
            mounts.push_back(m);
        }
    }

    bool ok = false;
    FixedVolume root;
    root.letter = 'C';
    root.mountPoint = "/";
    root.totalBytes = VolumeBytes("/", &ok);
    if (ok) {
        volumes.push_back(root);
    }
    char next = 'D';
    for (const Mount& m : mounts) {
        if (next > 'Z') {
            break;
        }
        // Keeps sources that are device files, which drops the likes of proc and tmpfs, and leaves
        // out loop devices and sources already seen.
        if (m.source.compare(0, 5, "/dev/") != 0 || m.source.compare(0, 9, "/dev/loop") == 0 ||
            counted.count(m.source) != 0) {
            continue;
        }
        counted.insert(m.source);
        FixedVolume v;
        v.mountPoint = m.point;
        v.totalBytes = VolumeBytes(m.point, &ok);
        if (!ok) {
            continue;
        }
        // The letter is used up only after the size could be read, so skipped mounts leave no gap.
        v.letter = next++;
        volumes.push_back(v);
    }
    return volumes;
}

bool GetNetworkAdapters(std::vector<NetAdapter>* adapters) {
    adapters->clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    // getifaddrs gives one entry per address, so entries are gathered by interface name. The
    // returned reference holds only until the next new adapter, as push_back may move the vector's
    // contents.
    auto adapterFor = [adapters](const char* name) -> NetAdapter& {
        for (NetAdapter& a : *adapters) {
            if (a.name == name) {
                return a;
            }
        }
        adapters->push_back(NetAdapter());
        adapters->back().name = name;
        return adapters->back();
    };
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_name == nullptr || (it->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        // Looked up before the address check, so an interface without any address is listed too.
        NetAdapter& adapter = adapterFor(it->ifa_name);
        if (it->ifa_addr == nullptr) {
            continue;
        }
        if (it->ifa_addr->sa_family == AF_PACKET) {
            const sockaddr_ll* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
            // The length the kernel reports is capped at the size of sll_addr, so the copy stays
            // inside the array.
            size_t len = std::min<size_t>(ll->sll_halen, sizeof(ll->sll_addr));
            adapter.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + len);
        } else if (it->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {0};
            const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) {
                adapter.ipv4.push_back(text);
            }
        }
    }
    freeifaddrs(list);
    return true;
}

std::string GetLocalHostName() {
    char name[260] = {0};
    // One byte less than the zeroed buffer is offered, so the name is terminated even if it was
    // cut short.
    if (gethostname(name, sizeof(name) - 1) != 0) {
        return std::string();
    }
    return name;
}

bool IsNative64BitSystem() {
    utsname u {};
    if (uname(&u) != 0) {
        // Without uname the best hint is this program's own pointer size. Normally the kernel's
        // machine name decides, so a 32-bit build can still report a 64-bit system.
        return sizeof(void*) == 8;
    }
    const std::string machine = u.machine;
    return machine == "x86_64" || machine == "ia64" || machine == "aarch64";
}

}  // namespace win
