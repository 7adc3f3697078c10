// The device-facts layer on canned /sys and /proc trees.
#include <gtest/gtest.h>

#include "devicefacts.h"
#include "DeviceFactsTree.h"
#include "Files.h"
#include "TempDir.h"

namespace {

// Points the device facts at a temporary tree in place of the real machine. The root and the
// version override are process-wide, so TearDown resets both, even after a test that failed
// halfway.
class DeviceFactsTree : public ::testing::Test {
protected:
    void SetUp() override { win::SetDeviceFactsRoot(root_.path()); }
    void TearDown() override {
        win::SetDeviceFactsRoot("");
        win::SetOsVersionOverride(nullptr);
    }
    // Runs a query that must succeed and returns its text. The starting value exposes a query that
    // reports success without setting the output. EXPECT is used because ASSERT cannot leave a
    // function that returns a value.
    std::string Wmic(const std::string& q) {
        std::string out = "untouched";
        EXPECT_TRUE(win::RunWmic(q, &out)) << q;
        return out;
    }
    testsupport::TempDir root_;
};

}  // namespace

TEST_F(DeviceFactsTree, WmicQueriesAnswerAsWmicPrints) {
    testsupport::WriteIntelDesktop(root_.path());
    // Expected layout: the header, one line per instance, then an empty line. Header and values
    // are followed by two spaces, and lines end in \r\r\n. The desktop tree has two active
    // monitors, so the screen queries print two values.
    struct Case {
        const char* query;
        const char* output;
    } cases[] = {
        {"wmic baseboard get serialnumber", "SerialNumber  \r\r\nBoard 123  \r\r\n\r\r\n"},
        {"wmic bios get serialnumber", "SerialNumber  \r\r\nsys-sn-42  \r\r\n\r\r\n"},
        {"wmic cpu get processorid", "ProcessorId  \r\r\nBFEBFBFF000906EA  \r\r\n\r\r\n"},
        {"wmic cpu get name", "Name  \r\r\nIntel(R) Core(TM) i7-8700 CPU @ 3.20GHz  \r\r\n\r\r\n"},
        {"wmic cpu get NumberOfCores", "NumberOfCores  \r\r\n6  \r\r\n\r\r\n"},
        {"wmic bios get Version", "Version  \r\r\nF.20 Rev a  \r\r\n\r\r\n"},
        {"wmic bios get Manufacturer", "Manufacturer  \r\r\nAmerican Megatrends Inc.  \r\r\n\r\r\n"},
        {"wmic OS get TotalVisibleMemorySize", "TotalVisibleMemorySize  \r\r\n16658176  \r\r\n\r\r\n"},
        {"wmic DESKTOPMONITOR where Status='ok' get ScreenWidth", "ScreenWidth  \r\r\n1920  \r\r\n1920  \r\r\n\r\r\n"},
        {"wmic DESKTOPMONITOR where Status='ok' get ScreenHeight",
         "ScreenHeight  \r\r\n1080  \r\r\n1080  \r\r\n\r\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Wmic(c.query), c.output) << c.query;
}

TEST_F(DeviceFactsTree, ProcessorIdIsTheCpuidSignaturePerPackage) {
    // An AMD two-socket machine: family 23 model 113 stepping 0 is the
    // signature 00870F10; its feature bits give 178BFBFF.
    std::string cpuinfo;
    // cpu / 2 puts processors 0 and 1 in package 0 and 2 and 3 in package 1, so each query below
    // prints two rows.
    for (int cpu = 0; cpu < 4; ++cpu) {
        cpuinfo += "processor\t: " + std::to_string(cpu) +
                   "\nvendor_id\t: AuthenticAMD\ncpu family\t: 23\nmodel\t\t: 113\nmodel name\t: AMD Ryzen 5 3600\n"
                   "stepping\t: 0\nphysical id\t: " + std::to_string(cpu / 2) +
                   "\nflags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush "
                   "mmx fxsr sse sse2 ht syscall nx\n\n";
    }
    testsupport::WriteFile(root_ / "proc/cpuinfo", cpuinfo);
    // Feature bits come first, then the signature. Family 23 is base 0xF plus extended 8, and
    // model 113 is 0x71, so extended 7 and base 1: 0x800000 + 0x70000 + 0xF00 + 0x10 + stepping 0
    // = 0x00870F10.
    EXPECT_EQ(Wmic("wmic cpu get processorid"), "ProcessorId  \r\r\n178BFBFF00870F10  \r\r\n178BFBFF00870F10  \r\r\n\r\r\n");
    // No "cpu cores" line: the package's logical processors count.
    EXPECT_EQ(Wmic("wmic cpu get NumberOfCores"), "NumberOfCores  \r\r\n2  \r\r\n2  \r\r\n\r\r\n");
}

TEST_F(DeviceFactsTree, AnEmptyMachineHasNoInstancesAndUnknownQueriesFail) {
    // Without any instance not even the header is printed, yet the query itself counts as
    // successful.
    EXPECT_EQ(Wmic("wmic cpu get name"), "");
    EXPECT_EQ(Wmic("wmic DESKTOPMONITOR where Status='ok' get ScreenWidth"), "");
    // Unreadable DMI values still print the header (an empty instance).
    EXPECT_EQ(Wmic("wmic baseboard get serialnumber"), "SerialNumber  \r\r\n  \r\r\n\r\r\n");
    std::string out = "untouched";
    // Only known queries are answered; any other text returns false and leaves the output as it
    // was.
    EXPECT_FALSE(win::RunWmic("wmic process call create calc.exe", &out));
    EXPECT_EQ(out, "untouched");
    std::vector<std::vector<uint8_t>> macs;
    // No adapters and no name are reported as failures, not as success with an empty result.
    EXPECT_FALSE(win::NetworkAdapterAddresses(&macs));
    std::string name;
    EXPECT_FALSE(win::ComputerName(&name));
}

TEST_F(DeviceFactsTree, AdaptersComputerNameAndGraphics) {
    testsupport::WriteIntelDesktop(root_.path());
    std::vector<std::vector<uint8_t>> macs;
    ASSERT_TRUE(win::NetworkAdapterAddresses(&macs));
    ASSERT_EQ(macs.size(), 3u);  // loopback left out; eth0, wlan0, tun0 by index
    EXPECT_EQ(macs[0], (std::vector<uint8_t>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
    EXPECT_EQ(macs[1], (std::vector<uint8_t>{0x02, 0, 0, 0, 0, 0x01}));
    // The tunnel has no hardware address but keeps its place as an empty entry, so the count and
    // the order still match the interfaces.
    EXPECT_TRUE(macs[2].empty());

    std::string name;
    ASSERT_TRUE(win::ComputerName(&name));
    EXPECT_EQ(name, "MY-DESKTOP-MACH");  // up to the first ".", upper case, 15 at most

    std::vector<std::u16string> gpus;
    ASSERT_TRUE(win::GraphicsAdapterNames(&gpus));
    ASSERT_EQ(gpus.size(), 1u);
    // The name is built from the kernel driver and the PCI vendor and device numbers.
    EXPECT_EQ(gpus[0], u"i915 (0x8086:0x3e92)");
}

TEST_F(DeviceFactsTree, VersionIsWhatAnUnmanifestedProgramSeesAndCanBeReplaced) {
    // Windows 8.1 and later report 6.2 build 9200 to a program whose manifest does not declare
    // support for them, whatever the real version is.
    win::OsVersionInfo v = win::OsVersion();
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.major, 6u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.build, 9200u);
    EXPECT_EQ(v.platformId, 2u);
    EXPECT_TRUE(v.workstation);

    // Only the minor version and the build are changed; the other fields keep the defaults of the
    // struct.
    win::OsVersionInfo seven;
    seven.minor = 1;
    seven.build = 7601;
    win::SetOsVersionOverride(&seven);
    EXPECT_EQ(win::OsVersion().minor, 1u);
    // A null pointer removes the override, so the next call gives the built-in version again.
    win::SetOsVersionOverride(nullptr);
    EXPECT_EQ(win::OsVersion().minor, 2u);
}
