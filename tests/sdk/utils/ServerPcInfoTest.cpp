/*
 * Checks the PC information getters, whose results are JSON fragments: a quoted string, or
 * comma-separated items that need brackets around them to form an array. The fixture tests build a
 * folder of made-up system files under /tmp and point the sysinfo layer's root at it, so the
 * expected texts are exact. The remaining tests feed hand-made structures to the static formatters
 * or run against the real machine, where just shape and plausibility can be checked. The root is
 * process-wide state, so the fixture has to set it back after each test.
 */
#include "ServerPcInfo.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "HexConv.h"
#include "Md5.h"
#include "sysinfo.h"

#include "JsonText.h"

namespace {

// The local v receives the parsed value when the caller wants no more than the yes or no.
bool ParsesAsJson(const std::string& text, Json::Value* value = nullptr) {
    Json::Value v;
    return testsupport::ParseJson(text, value != nullptr ? value : &v);
}

// Takes the text by value because MD5Update wants a pointer to writable bytes. The 16 digest bytes
// become 32 hex characters, and the explicit length in the return means that no terminator is
// needed.
std::string Md5Of(std::string text) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<unsigned char*>(&text[0]), static_cast<unsigned int>(text.size()));
    unsigned char digest[16];
    MD5Final(&context, digest);
    char hex[32];
    hex2str(digest, 16, hex, 0);
    return std::string(hex, 32);
}

// A folder of canned system files that the layer reads instead of the real ones.
class CannedRoot : public ::testing::Test {
protected:
    // mkdtemp fills in the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    void SetUp() override {
        char pattern[] = "/tmp/sysinfo_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        win::SetSysInfoRoot(m_root);
    }
    // Without the reset to "/", later tests such as RealMachineSmoke would go on reading from the
    // removed folder. The error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        win::SetSysInfoRoot("/");
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    // The path must begin with '/' and is taken relative to the canned root. Parent folders are
    // made first, because ofstream creates files but not folders. Writing a path again replaces
    // its content.
    void Write(const std::string& path, const std::string& text) {
        MakeFolder(path.substr(0, path.rfind('/')));
        std::ofstream(m_root + path) << text;
    }
    // Makes one level per round: "/snap/core" gives "/snap", then "/snap/core". The search starts
    // at 1 to skip the leading slash. mkdir's result is ignored, as a level that already exists is
    // the normal case when several files share a folder.
    void MakeFolder(const std::string& path) {
        std::string sofar = m_root;
        size_t start = 1;
        while (start <= path.size()) {
            size_t slash = path.find('/', start);
            if (slash == std::string::npos) {
                slash = path.size();
            }
            sofar = m_root + path.substr(0, slash);
            mkdir(sofar.c_str(), 0755);
            start = slash + 1;
        }
    }
    // The cast comes before the multiplication so that the product is computed in 64 bits. The
    // block count is in units of f_frsize, not f_bsize.
    uint64_t RootBytes() {
        struct statvfs st {};
        EXPECT_EQ(statvfs(m_root.c_str(), &st), 0);
        return static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    }

    std::string m_root;
};

TEST_F(CannedRoot, ProcessorMemoryAndSystem) {
    // The second processor entry carries a different model name to show that the first one found
    // is reported.
    Write("/proc/cpuinfo",
          "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz\n\n"
          "processor\t: 1\nmodel name\t: other\n");
    Write("/proc/meminfo", "MemTotal:       16310352 kB\nMemFree:         1000 kB\n");
    Write("/etc/os-release",
          "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");

    CServerPcInfo info;
    EXPECT_EQ(info.GetCpuInfo(), "\"Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz\"");
    EXPECT_EQ(info.GetMemInfo(), "\"15928\"");  // 16310352 KiB, rounded down to MiB
    EXPECT_EQ(info.GetOsVersionInfo(), "\"Debian GNU/Linux 12 (bookworm)\"");
    // The text is the quoted pretty name, a blank, the version id, then the word size with its own
    // leading blank.
    EXPECT_EQ(info.GetSystemModule(),
              std::string("\"Debian GNU/Linux 12 (bookworm)\" 12") + (win::IsNative64BitSystem() ? " 64" : " 32"));
}

TEST_F(CannedRoot, MissingSourcesGiveTheDocumentedDefaults) {
    CServerPcInfo info;
    // A missing file gives a text without quotes, whereas a file that lacks the name line gives a
    // pair of quotes, as checked further down.
    EXPECT_EQ(info.GetCpuInfo(), "");
    EXPECT_EQ(info.GetGpuInfo(), "");
    EXPECT_EQ(info.GetMemInfo(), "\"0\"");
    EXPECT_EQ(info.GetOsVersionInfo(), "\"\"");
    // With no version id the two separating blanks stand side by side.
    EXPECT_EQ(info.GetSystemModule(), std::string("\"\" ") + (win::IsNative64BitSystem() ? " 64" : " 32"));

    // Readable but without a name line: an empty name in quotes.
    Write("/proc/cpuinfo", "processor\t: 0\n");
    EXPECT_EQ(info.GetCpuInfo(), "\"\"");
}

TEST_F(CannedRoot, QuotedTextsStayValidJson) {
    Write("/proc/cpuinfo", "model name\t: Weird \"CPU\" \\ name\n");
    // Covers the other quoting forms of os-release: a backslash escape and single quotes.
    // PRETTY_NAME is used although NAME comes first in the file.
    Write("/etc/os-release", "NAME=My\\ OS\nPRETTY_NAME='Plain OS'\n");
    CServerPcInfo info;
    Json::Value value;
    ASSERT_TRUE(ParsesAsJson(info.GetCpuInfo(), &value));
    EXPECT_EQ(value.asString(), "Weird \"CPU\" \\ name");
    EXPECT_EQ(info.GetOsVersionInfo(), "\"Plain OS\"");
}

TEST_F(CannedRoot, GraphicsAdaptersAreThePciDisplayControllers) {
    Write("/sys/bus/pci/devices/0000:01:00.0/class", "0x030000\n");
    Write("/sys/bus/pci/devices/0000:01:00.0/vendor", "0x10de\n");
    Write("/sys/bus/pci/devices/0000:01:00.0/device", "0x1EB8\n");
    Write("/sys/bus/pci/devices/0000:00:02.0/class", "0x030000\n");
    Write("/sys/bus/pci/devices/0000:00:02.0/vendor", "0x8086\n");
    Write("/sys/bus/pci/devices/0000:00:02.0/device", "0x3e98\n");
    Write("/sys/bus/pci/devices/0000:00:1f.0/class", "0x060100\n");  // a bridge
    Write("/sys/bus/pci/devices/0000:00:1f.0/vendor", "0x8086\n");
    Write("/sys/bus/pci/devices/0000:00:1f.0/device", "0xa306\n");

    CServerPcInfo info;
    // The adapters come out in bus address order, 00:02.0 before 01:00.0, although they were
    // written the other way round. The bridge is left out by its class, and the device id 0x1EB8
    // is printed in lower case.
    EXPECT_EQ(info.GetGpuInfo(), "\"PCI 8086:3e98\",\"PCI 10de:1eb8\"");

    // Device 3e98 is listed here under vendor 1234 only, so the 8086 adapter must keep its numeric
    // form: a device id counts just within its own vendor's block. The same info object picks up
    // the new file, so the names are looked up again on each call.
    Write("/usr/share/misc/pci.ids",
          "# comment\n10de  NVIDIA Corporation\n\t1eb0  Other\n\t1eb8  TU104GL [Tesla T4]\n"
          "\t\t10de 12a2  Subsystem\n1234  Someone Else\n\t3e98  Not Intel\n");
    EXPECT_EQ(info.GetGpuInfo(), "\"PCI 8086:3e98\",\"NVIDIA Corporation TU104GL [Tesla T4]\"");
}

TEST_F(CannedRoot, FixedVolumesFromTheMountList) {
    // Three of the seven lines survive. The proc mount, the second mount of sda1, the squashfs
    // loop mount and /gone, whose folder is not made below, are dropped. Letters go to the
    // survivors in order, and \040 is the mount list's octal escape for a blank.
    Write("/proc/self/mounts",
          "/dev/sda1 / ext4 rw 0 0\n"
          "proc /proc proc rw 0 0\n"
          "/dev/sdb1 /data ext4 rw 0 0\n"
          "/dev/sda1 /bind ext4 rw 0 0\n"
          "/dev/loop0 /snap/core squashfs ro 0 0\n"
          "/dev/sdd1 /gone ext4 rw 0 0\n"
          "/dev/sdc1 /mnt/with\\040blank ext4 rw 0 0\n");
    MakeFolder("/data");
    MakeFolder("/bind");
    MakeFolder("/snap/core");
    MakeFolder("/mnt/with blank");

    std::vector<win::FixedVolume> volumes = win::GetFixedVolumes();
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].letter, 'C');
    EXPECT_EQ(volumes[0].mountPoint, "/");
    EXPECT_EQ(volumes[1].letter, 'D');
    EXPECT_EQ(volumes[1].mountPoint, "/data");
    EXPECT_EQ(volumes[2].letter, 'E');
    EXPECT_EQ(volumes[2].mountPoint, "/mnt/with blank");
    for (const win::FixedVolume& v : volumes) {
        // The canned mount points are plain folders inside the root, so each reports the size of
        // the file system that holds the root.
        EXPECT_EQ(v.totalBytes, RootBytes());
    }
    Json::Value value;
    ASSERT_TRUE(ParsesAsJson("[" + CServerPcInfo().GetDiskInfo() + "]", &value));
    EXPECT_EQ(value.size(), 3u);
    EXPECT_EQ(value[2]["Volume"].asString(), "E");
}

TEST(ServerPcInfo, DiskInfoFormat) {
    win::FixedVolume c;
    c.letter = 'C';
    c.totalBytes = 500000000000ull;  // 500 GB is 465 GiB
    EXPECT_EQ(CServerPcInfo::FormatDiskInfo({c}), "{\"Volume\":\"C\",\"size\":465}");
    win::FixedVolume d;
    d.letter = 'D';
    // One byte short of a GiB is rounded down to 0.
    d.totalBytes = (1ull << 30) - 1;
    EXPECT_EQ(CServerPcInfo::FormatDiskInfo({c, d}),
              "{\"Volume\":\"C\",\"size\":465},{\"Volume\":\"D\",\"size\":0}");
    EXPECT_EQ(CServerPcInfo::FormatDiskInfo({}), "");
}

TEST(ServerPcInfo, NetWorkInfoFormat) {
    win::NetAdapter eth;
    eth.ipv4 = {"192.168.1.2", "10.0.0.5"};
    eth.hardwareAddress = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    win::NetAdapter tun;  // no address, no hardware address
    // The starting "x" shows that the addresses are appended to the string and do not replace it.
    // The adapter without a hardware address adds nothing.
    std::string macs = "x";
    EXPECT_EQ(CServerPcInfo::FormatNetWorkInfo({eth, tun}, &macs),
              "{\"ip\":\"192.168.1.2,10.0.0.5\",\"mac\":\"00-1a-2b-3c-4d-5e\"},{\"ip\":\"\",\"mac\":\"\"}");
    EXPECT_EQ(macs, "x00-1a-2b-3c-4d-5e");
    EXPECT_EQ(CServerPcInfo::FormatNetWorkInfo({}, nullptr), "");
}

TEST(ServerPcInfo, RandString) {
    CServerPcInfo info;
    EXPECT_EQ(info.GetRandString(0), "");
    EXPECT_EQ(info.GetRandString(-3), "");
    // The 25 letters (there is no w) and 17 symbols make the 42 characters that a result may
    // contain.
    const std::string table = "abcdefghijklmnopqrstuvxyz!@#%^&*()_+{}:,./";
    ASSERT_EQ(table.size(), 42u);
    std::string text = info.GetRandString(16);
    ASSERT_EQ(text.size(), 16u);
    for (char c : text) {
        EXPECT_NE(table.find(c), std::string::npos) << c;
    }
}

// On the real machine: every getter gives a text that fits its JSON slot.
TEST(ServerPcInfo, RealMachineSmoke) {
    CServerPcInfo info;
    Json::Value value;
    const std::string cpu = info.GetCpuInfo();
    EXPECT_TRUE(cpu.empty() || ParsesAsJson(cpu)) << cpu;
    EXPECT_TRUE(ParsesAsJson("[" + info.GetGpuInfo() + "]")) << info.GetGpuInfo();
    ASSERT_TRUE(ParsesAsJson(info.GetMemInfo(), &value));
    // The amount is a JSON string, not a number, so it is converted before the comparison.
    EXPECT_GT(std::atoll(value.asCString()), 0);
    ASSERT_TRUE(ParsesAsJson("[" + info.GetDiskInfo() + "]", &value)) << info.GetDiskInfo();
    ASSERT_GE(value.size(), 1u);
    EXPECT_EQ(value[0]["Volume"].asString(), "C");
    EXPECT_TRUE(ParsesAsJson(info.GetOsVersionInfo())) << info.GetOsVersionInfo();
    EXPECT_TRUE(ParsesAsJson("[" + info.GetNetWorkInfo() + "]")) << info.GetNetWorkInfo();

    char host[260] = {0};
    // One byte is held back so that the zeroed buffer stays terminated even if the name is cut
    // off.
    gethostname(host, sizeof(host) - 1);
    EXPECT_EQ(info.GetHostName(), host);

    const std::string module = info.GetSystemModule();
    EXPECT_EQ(module.front(), '"');
    EXPECT_TRUE(module.size() > 3 && (module.substr(module.size() - 3) == " 64" ||
                                      module.substr(module.size() - 3) == " 32"));

    // Seconds and microseconds of the same clock.
    long long seconds = std::atoll(info.GetTimeMs().c_str());
    unsigned long long micros = std::strtoull(info.GetTimeS().c_str(), nullptr, 10);
    // GetTimeMs delivers seconds and GetTimeS microseconds. The seconds are read first, so the
    // later reading may be equal or, when a second boundary falls between the calls, one higher.
    EXPECT_GE(static_cast<long long>(micros / 1000000), seconds);
    EXPECT_LE(static_cast<long long>(micros / 1000000), seconds + 1);
}

TEST(ServerPcInfo, GlKeyNameIsTheDigestOfHardwareAddressesAndHostName) {
    CServerPcInfo info;
    const std::string first = info.GetGlKeyName();
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(info.GetGlKeyName(), first);

    std::vector<win::NetAdapter> adapters;
    ASSERT_TRUE(win::GetNetworkAdapters(&adapters));
    // Has to start empty, because FormatNetWorkInfo appends to it. Here the call's returned text
    // is not needed, only the collected addresses, to which the host name is added last, since the
    // order changes the digest.
    std::string identity;
    CServerPcInfo::FormatNetWorkInfo(adapters, &identity);
    identity += info.GetHostName();
    EXPECT_EQ(first, Md5Of(identity));
}

}  // namespace
