/*
 * Answers questions about the machine from kernel text files under /sys and /proc, formatting some
 * of the answers as wmic console output. RunWmic picks the answer by exact match on the normalised
 * query and hands the values to WmicOutput, while the other queries fill their results directly.
 * File and folder paths go through RootPath, so one root setting redirects all of them. That root
 * and the version override are the only shared state, both guarded by g_mutex. Nothing read is
 * cached, so a call sees the files as they are at that moment.
 */
#include "devicefacts.h"

#include "textutil.h"

#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "codepage.h"

namespace win {

namespace {

// Guards g_root and g_osOverride. It is not recursive, and RootPath takes it, so nothing that
// reads a file may be called while it is held.
std::mutex g_mutex;
std::string g_root;
std::unique_ptr<OsVersionInfo> g_osOverride;

// Expects an absolute path. Trailing slashes of the root are dropped because the path brings its
// own: "/tmp/t/" and "/proc/cpuinfo" give "/tmp/t/proc/cpuinfo".
std::string RootPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_root.empty()) return path;
    std::string root = g_root;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root + path;
}

// A system file under the root.
bool ReadFile(const std::string& path, std::string* text) { return ReadTextFile(RootPath(path), text); }

// A one-line sysfs value; empty when missing or unreadable.
std::string ReadValue(const std::string& path) {
    std::string text;
    if (!ReadFile(path, &text)) return std::string();
    return Trim(text);
}

// Sorted because readdir promises no order; the order is by bytes, so "card10" comes before
// "card2". A folder that cannot be opened looks the same as an empty one here, which is why
// callers that must tell them apart ask FolderReadable first.
std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(RootPath(path).c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool FolderReadable(const std::string& path) {
    DIR* d = opendir(RootPath(path).c_str());
    if (!d) return false;
    closedir(d);
    return true;
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, so bytes above 0x7F must pass
    // through unsigned char.
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Query text normalised: lower case, single blanks.
std::string NormaliseQuery(const std::string& q) {
    std::istringstream in(Lower(q));
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

// An empty list means no instance and prints nothing, not even the header. A list holding one
// empty string is an instance without a value: header, a line of two blanks, then the closing
// empty line.
std::string WmicOutput(const std::string& header, const std::vector<std::string>& values) {
    if (values.empty()) return std::string();
    std::string out = header + "  \r\r\n";
    for (const std::string& v : values) out += v + "  \r\r\n";
    out += "\r\r\n";
    return out;
}

// One physical package of /proc/cpuinfo.
struct Package {
    // The "physical id" text; empty when cpuinfo has no such field, in which case all such
    // processors fall into one package.
    std::string id;
    std::string modelName;
    std::string vendor;
    std::string cores;
    // Number of processor blocks seen for this package; stands in for the core count when "cpu
    // cores" is missing.
    int logical = 0;
    // -1 marks a field that cpuinfo does not give, since 0 is a valid value.
    long family = -1, model = -1, stepping = -1;
    std::string flags;
};

std::vector<Package> ReadPackages() {
    std::vector<Package> packages;
    std::string text;
    if (!ReadFile("/proc/cpuinfo", &text)) return packages;
    std::istringstream in(text);
    std::string line;
    // One key/value map per blank-line-separated block. There is always a last map to write into,
    // and a new one is started only when that one has content, so repeated blank lines add
    // nothing.
    std::vector<std::map<std::string, std::string>> blocks(1);
    while (std::getline(in, line)) {
        if (Trim(line).empty()) {
            if (!blocks.back().empty()) blocks.emplace_back();
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        blocks.back()[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    for (const auto& b : blocks) {
        // Blocks without a "processor" key are not logical processors and must not be counted,
        // such as the empty map left by a trailing blank line.
        if (b.empty() || b.find("processor") == b.end()) continue;
        std::string id;
        auto it = b.find("physical id");
        if (it != b.end()) id = it->second;
        auto pkg = std::find_if(packages.begin(), packages.end(), [&](const Package& p) { return p.id == id; });
        // The first block of a package supplies its descriptive fields; later blocks with the same
        // id only raise the logical count.
        if (pkg == packages.end()) {
            Package p;
            p.id = id;
            auto get = [&](const char* key) {
                auto f = b.find(key);
                return f == b.end() ? std::string() : f->second;
            };
            p.modelName = get("model name");
            p.vendor = get("vendor_id");
            p.cores = get("cpu cores");
            p.flags = get("flags");
            auto num = [&](const char* key) {
                std::string v = get(key);
                return v.empty() ? -1L : strtol(v.c_str(), nullptr, 10);
            };
            p.family = num("cpu family");
            p.model = num("model");
            p.stepping = num("stepping");
            packages.push_back(p);
            // push_back may reallocate the vector, so the iterator is taken again before it is
            // used below.
            pkg = packages.end() - 1;
        }
        ++pkg->logical;
    }
    return packages;
}

// CPUID leaf 1 as wmic shows it: EDX then EAX, each as 8 hex digits.
std::string ProcessorId(const Package& p) {
    // Without all the signature fields no id can be built, and the caller then prints an empty
    // value rather than a partly made-up one.
    if (p.vendor.empty() || p.family < 0 || p.model < 0 || p.stepping < 0) return std::string();
    // The position in the table is the bit number in EDX; an empty string marks a bit that has no
    // flag name and stays 0.
    static const char* const kEdxBits[32] = {
        "fpu", "vme", "de", "pse", "tsc", "msr", "pae", "mce", "cx8", "apic", "", "sep", "mtrr", "pge", "mca", "cmov",
        "pat", "pse36", "pn", "clflush", "", "dts", "acpi", "mmx", "fxsr", "sse", "sse2", "ss", "ht", "tm", "ia64", "pbe"};
    uint32_t edx = 0;
    std::istringstream in(p.flags);
    std::string flag;
    while (in >> flag) {
        for (int bit = 0; bit < 32; ++bit) {
            if (*kEdxBits[bit] && flag == kEdxBits[bit]) edx |= 1u << bit;
        }
    }
    // The base family has only four bits, so larger families saturate at 0xF and carry the rest in
    // the extended field: family 0x19 becomes 0xF plus 0xA.
    uint32_t baseFamily = static_cast<uint32_t>(p.family >= 0xF ? 0xF : p.family);
    uint32_t extFamily = static_cast<uint32_t>(p.family >= 0xF ? p.family - 0xF : 0);
    uint32_t model = static_cast<uint32_t>(p.model);
    uint32_t baseModel = model & 0xF;
    uint32_t extModel = (p.family == 6 || p.family >= 0xF) ? (model >> 4) & 0xF : 0;
    // Example: family 6, model 0x9E, stepping 10 gives 0xA, 0xE0, 0x600 and 0x90000, together
    // 000906EA.
    uint32_t eax = (static_cast<uint32_t>(p.stepping) & 0xF) | (baseModel << 4) | ((baseFamily & 0xF) << 8) |
                   (extModel << 16) | ((extFamily & 0xFF) << 20);
    char buf[20];
    snprintf(buf, sizeof(buf), "%08X%08X", edx, eax);
    return buf;
}

std::vector<std::string> ConnectedModes() {
    std::vector<std::string> modes;
    for (const std::string& n : ListFolder("/sys/class/drm")) {
        // Outputs are named like "card0-HDMI-A-1"; an entry without a dash is the card itself and
        // has no modes of its own.
        if (n.compare(0, 4, "card") != 0 || n.find('-') == std::string::npos) continue;
        if (ReadValue("/sys/class/drm/" + n + "/status") != "connected") continue;
        std::string text;
        if (!ReadFile("/sys/class/drm/" + n + "/modes", &text)) continue;
        // The first line is the preferred mode. With no newline, find returns npos and substr
        // takes the whole text.
        std::string first = Trim(text.substr(0, text.find('\n')));
        if (!first.empty()) modes.push_back(first);
    }
    return modes;
}

// Both dimensions come from the same walk over the connected outputs, so the width and height
// lists match entry by entry as long as the outputs do not change between the two calls.
std::vector<std::string> ScreenDimension(bool width) {
    std::vector<std::string> values;
    for (const std::string& mode : ConnectedModes()) {
        size_t x = mode.find('x');
        if (x == std::string::npos) continue;
        std::string w = mode.substr(0, x);
        std::string h = mode.substr(x + 1);
        size_t end = h.find_first_not_of("0123456789");
        if (end != std::string::npos) h.resize(end);  // "1080i" and the like
        values.push_back(width ? w : h);
    }
    return values;
}

}  // namespace

void SetDeviceFactsRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // "/" is stored as empty, because an empty root is also what allows ComputerName to fall back
    // on gethostname.
    g_root = (root == "/") ? std::string() : root;
}

void SetOsVersionOverride(const OsVersionInfo* info) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Keeps its own copy, so the caller's structure need not outlive the call.
    g_osOverride.reset(info ? new OsVersionInfo(*info) : nullptr);
}

// A known query succeeds even when its file is missing; the value is then empty. Only an unknown
// query returns false, leaving output untouched. A null output is accepted.
bool RunWmic(const std::string& commandLine, std::string* output) {
    std::string q = NormaliseQuery(commandLine);
    std::string out;
    // The queries below are the client's wmic commands (lower-cased), fixed by the design.
    if (q == "wmic baseboard get serialnumber") {
        out = WmicOutput("SerialNumber", {ReadValue("/sys/class/dmi/id/board_serial")});
    } else if (q == "wmic bios get serialnumber") {
        out = WmicOutput("SerialNumber", {ReadValue("/sys/class/dmi/id/product_serial")});
    } else if (q == "wmic bios get version") {
        out = WmicOutput("Version", {ReadValue("/sys/class/dmi/id/bios_version")});
    } else if (q == "wmic bios get manufacturer") {
        out = WmicOutput("Manufacturer", {ReadValue("/sys/class/dmi/id/bios_vendor")});
    } else if (q == "wmic cpu get processorid" || q == "wmic cpu get name" || q == "wmic cpu get numberofcores") {
        std::vector<std::string> values;
        for (const Package& p : ReadPackages()) {
            if (q == "wmic cpu get processorid") {
                values.push_back(ProcessorId(p));
            } else if (q == "wmic cpu get name") {
                values.push_back(p.modelName);
            } else {
                values.push_back(p.cores.empty() ? std::to_string(p.logical) : p.cores);
            }
        }
        const char* header = q == "wmic cpu get processorid" ? "ProcessorId"
                             : q == "wmic cpu get name"      ? "Name"
                                                             : "NumberOfCores";
        out = WmicOutput(header, values);
    } else if (q == "wmic os get totalvisiblememorysize") {
        std::string text;
        std::string kb;
        if (ReadFile("/proc/meminfo", &text)) {
            std::istringstream in(text);
            std::string line;
            while (std::getline(in, line)) {
                if (line.compare(0, 9, "MemTotal:") == 0) {
                    // Extraction stops at the blank before the unit: "MemTotal:  16384 kB" yields
                    // "16384".
                    std::istringstream fields(line.substr(9));
                    fields >> kb;
                    break;
                }
            }
        }
        out = WmicOutput("TotalVisibleMemorySize", {kb});
    } else if (q == "wmic desktopmonitor where status='ok' get screenwidth") {
        out = WmicOutput("ScreenWidth", ScreenDimension(true));
    } else if (q == "wmic desktopmonitor where status='ok' get screenheight") {
        out = WmicOutput("ScreenHeight", ScreenDimension(false));
    } else {
        return false;
    }
    if (output) *output = out;
    return true;
}

// The list is cleared before the folder is checked, so a failed call leaves it empty rather than
// stale.
bool NetworkAdapterAddresses(std::vector<std::vector<uint8_t>>* addresses) {
    if (addresses) addresses->clear();
    if (!FolderReadable("/sys/class/net")) return false;
    std::vector<std::pair<long, std::vector<uint8_t>>> list;
    for (const std::string& n : ListFolder("/sys/class/net")) {
        const std::string dir = "/sys/class/net/" + n;
        if (ReadValue(dir + "/type") == "772") continue;  // loopback
        long index = strtol(ReadValue(dir + "/ifindex").c_str(), nullptr, 10);
        std::vector<uint8_t> bytes;
        long len = strtol(ReadValue(dir + "/addr_len").c_str(), nullptr, 10);
        std::string text = ReadValue(dir + "/address");
        // A zero or missing addr_len leaves bytes empty, and the adapter is still listed. A longer
        // address is cut to addr_len; a shorter one is not padded.
        if (len > 0) {
            std::istringstream in(text);
            std::string part;
            while (std::getline(in, part, ':')) {
                if (part.empty()) continue;
                bytes.push_back(static_cast<uint8_t>(strtoul(part.c_str(), nullptr, 16)));
            }
            if (static_cast<long>(bytes.size()) > len) bytes.resize(static_cast<size_t>(len));
        }
        list.emplace_back(index, bytes);
    }
    // Adapters with equal indexes keep their name order; a missing ifindex reads as 0 and sorts
    // first.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (addresses) {
        for (auto& e : list) addresses->push_back(std::move(e.second));
    }
    return true;
}

bool ComputerName(std::string* name) {
    std::string host = ReadValue("/proc/sys/kernel/hostname");
    if (host.empty()) {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The fallback is limited to the real root, so a test tree without a hostname file fails
        // instead of reporting the actual host.
        if (g_root.empty()) {
            char buf[256] = {0};
            if (gethostname(buf, sizeof(buf) - 1) == 0) host = buf;
        }
    }
    host = host.substr(0, host.find('.'));
    if (host.empty()) return false;
    for (char& c : host) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // The cut comes after the domain part is removed: "build-server-north.example" becomes
    // "BUILD-SERVER-NO".
    if (host.size() > 15) host.resize(15);
    if (name) *name = host;
    return true;
}

bool GraphicsAdapterNames(std::vector<std::u16string>* names) {
    if (names) names->clear();
    if (!FolderReadable("/sys/class/drm")) return false;
    for (const std::string& n : ListFolder("/sys/class/drm")) {
        if (n.compare(0, 4, "card") != 0 || n.find('-') != std::string::npos) continue;
        const std::string dev = "/sys/class/drm/" + n + "/device";
        std::string vendor = ReadValue(dev + "/vendor");
        std::string device = ReadValue(dev + "/device");
        std::string driver;
        char buf[1024];
        // readlink does not terminate the buffer, so the string is built from the returned length.
        // The last path component of the link target is the driver name.
        ssize_t len = readlink(RootPath(dev + "/driver").c_str(), buf, sizeof(buf) - 1);
        if (len > 0) {
            std::string target(buf, static_cast<size_t>(len));
            driver = target.substr(target.find_last_of('/') + 1);
        }
        // Falls back on the card's folder name without a driver link; with ids the result looks
        // like "i915 (0x8086:0x3e9b)".
        std::string text = driver.empty() ? n : driver;
        if (!vendor.empty() || !device.empty()) text += " (" + vendor + ":" + device + ")";
        if (names) names->push_back(Utf8ToWide(text));
    }
    return true;
}

OsVersionInfo OsVersion() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_osOverride) return *g_osOverride;
    }
    OsVersionInfo info;
    struct utsname u;
    // Only the architecture is measured; the other fields keep the structure's defaults. A failing
    // uname reports amd64 as false.
    info.amd64 = uname(&u) == 0 && std::string(u.machine) == "x86_64";
    return info;
}

}  // namespace win
