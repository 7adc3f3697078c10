// System information and the device serial on a canned machine.
#include <gtest/gtest.h>

#include "devicefacts.h"
#include "other/systeminfo.h"
#include "registry.h"
#include "DeviceFactsTree.h"
#include "Files.h"
#include "TempDir.h"

namespace {

// Checks what SystemInfo reports when the hardware facts are files under one temporary root and
// the registry lives in another temporary folder. The fixture points the process at both before
// its tests; a test then writes the files of a desktop, or leaves the root empty to see the
// fallback answers. Operating system queries can be steered by an override that a test installs.
// The serial test joins the parts: four queries feed the digest, and the result is kept in the
// registry folder. The last test needs no fixture, since it covers plain text helpers.
class SystemInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::SetDeviceFactsRoot(root_.path());
        win::Registry::SetFolder(registry_.path());
    }
    // The facts root and the version override are process-wide, so both are lifted here; otherwise
    // a later test would inherit this one's machine or Windows version.
    void TearDown() override {
        win::SetDeviceFactsRoot("");
        win::SetOsVersionOverride(nullptr);
    }
    // GoogleTest builds a new fixture object for each test, so both folders start empty and a
    // serial stored by one test is not found by the next.
    testsupport::TempDir root_;
    testsupport::TempDir registry_;
};

// Independently computed: printf '%s' "<joined text>" | md5sum
const char* const kJoined = "BFEBFBFF000906EA-BOARD123-SYS-SN-42-00:1A:2B:3C:4D:5E#02:00:00:00:00:01#";
// The digest in upper case, where md5sum prints lower case. The joined text is CPU id, board
// serial, BIOS serial and MAC list with "-" between them, and the list keeps the "#" after its
// last address.
const char* const kSerial = "5A2AA2657AC08D053E771042EE7BCF9C";

}  // namespace

TEST_F(SystemInfoTest, QueriesOfADesktop) {
    testsupport::WriteIntelDesktop(root_.path());
    EXPECT_EQ(SystemInfo::getBaseboardSerial(), "BOARD123");  // upper case, blanks removed
    EXPECT_EQ(SystemInfo::getBiosSerial(), "SYS-SN-42");
    EXPECT_EQ(SystemInfo::getCpuId(), "BFEBFBFF000906EA");
    // The text after the bar has no blanks, but the separator keeps one on each side; the GPU name
    // further down has a bare bar and keeps its lower case and its blank.
    EXPECT_EQ(SystemInfo::getCpuName(), "1 | INTEL(R)CORE(TM)I7-8700CPU@3.20GHZ");
    EXPECT_EQ(SystemInfo::getCpuCores(), "6");
    EXPECT_EQ(SystemInfo::getBiosVersion(), "F.20REVA");
    EXPECT_EQ(SystemInfo::getBiosManufacturer(), "AMERICANMEGATRENDSINC.");
    EXPECT_EQ(SystemInfo::getMemorySize(), "16");
    EXPECT_EQ(SystemInfo::getScreenSize(), "19201920*10801080P");  // two screens run together
    EXPECT_EQ(SystemInfo::getMacAddress(), "00:1A:2B:3C:4D:5E#02:00:00:00:00:01#");
    EXPECT_EQ(SystemInfo::getComputerName(), "MY-DESKTOP-MACH");
    EXPECT_EQ(SystemInfo::getGpuName(), "1|i915 (0x8086:0x3e92)");
    EXPECT_EQ(SystemInfo::getReserved1(), "0");
    EXPECT_EQ(SystemInfo::getReserved6(), "unknown");
}

// The fallbacks are of three kinds, which callers must tell apart: empty text for serials, CPU id,
// MAC list and computer name, "0" for counts and sizes, and "unknown" for the rest checked here.
TEST_F(SystemInfoTest, AMachineThatAnswersNothing) {
    EXPECT_EQ(SystemInfo::getBaseboardSerial(), "");
    EXPECT_EQ(SystemInfo::getCpuId(), "");
    EXPECT_EQ(SystemInfo::getCpuName(), "0 | ");
    EXPECT_EQ(SystemInfo::getCpuCores(), "0");
    EXPECT_EQ(SystemInfo::getMemorySize(), "0");
    EXPECT_EQ(SystemInfo::getBiosVersion(), "unknown");
    EXPECT_EQ(SystemInfo::getBiosManufacturer(), "unknown");
    EXPECT_EQ(SystemInfo::getScreenSize(), "unknown");
    EXPECT_EQ(SystemInfo::getMacAddress(), "");
    EXPECT_EQ(SystemInfo::getComputerName(), "");
    EXPECT_EQ(SystemInfo::getGpuName(), "unknown");
    EXPECT_EQ(SystemInfo::runCommand("wmic nothing get x", "x", true), "");
}

TEST_F(SystemInfoTest, MemoryRoundsToWholeGigabytes) {
    // One gigabyte is 1048576 kB and halves go up: 16658176 is about 15.89 and gives 16, 1572864
    // is exactly 1.5 and gives 2, 1048575 is just under one and gives 1. Text that is no number
    // counts as 0.
    struct {
        const char* kb;
        const char* gb;
    } cases[] = {{"16658176", "16"}, {"8000000", "8"}, {"1572864", "2"}, {"1048575", "1"}, {"abc", "0"}};
    for (const auto& c : cases) {
        // The same file is overwritten on each pass, so the expected sizes hold only if the query
        // reads it again at every call.
        testsupport::WriteFile(root_ / "proc/meminfo", std::string("MemTotal: ") + c.kb + " kB\n");
        EXPECT_EQ(SystemInfo::getMemorySize(), c.gb) << c.kb;
    }
}

TEST_F(SystemInfoTest, OsCaptionsVersionAndModel) {
    // The version number alone does not settle the caption. Platform id 2 or 1 parts NT 4.0 from
    // Windows 95, the workstation flag parts desktop from server, and serverR2 matters for 5.2;
    // the R2 names of 6.1 and 6.3 come out with that flag false. An unlisted version such as 7.0
    // gets the unknown text, not its nearest neighbour.
    struct {
        unsigned major, minor, platformId;
        bool workstation, amd64, serverR2;
        const char* caption;
    } cases[] = {
        {4, 0, 2, true, false, false, "Microsoft Windows NT 4.0"},
        {4, 0, 1, true, false, false, "Microsoft Windows 95"},
        {4, 10, 1, true, false, false, "Microsoft Windows 98"},
        {4, 90, 1, true, false, false, "Microsoft Windows Me"},
        {5, 0, 2, true, false, false, "Microsoft Windows 2000"},
        {5, 1, 2, true, false, false, "Microsoft Windows XP"},
        {5, 2, 2, true, true, false, "Microsoft Windows XP Professional x64 Edition"},
        {5, 2, 2, false, true, false, "Microsoft Windows Server 2003"},
        {5, 2, 2, false, true, true, "Microsoft Windows Server 2003 R2"},
        {6, 0, 2, true, true, false, "Microsoft Windows Vista"},
        {6, 0, 2, false, true, false, "Microsoft Windows Server 2008"},
        {6, 1, 2, true, true, false, "Microsoft Windows 7"},
        {6, 1, 2, false, true, false, "Microsoft Windows Server 2008 R2"},
        {6, 2, 2, true, true, false, "Microsoft Windows 8"},
        {6, 2, 2, false, true, false, "Microsoft Windows Server 2012"},
        {6, 3, 2, true, true, false, "Microsoft Windows 8.1"},
        {6, 3, 2, false, true, false, "Microsoft Windows Server 2012 R2"},
        {10, 0, 2, true, true, false, "Microsoft Windows 10"},
        {10, 0, 2, false, true, false, "Microsoft Windows Server 2016 Technical Preview"},
        {7, 0, 2, true, true, false, "unknown OperatingSystem."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemInfo::captionOf(c.major, c.minor, c.platformId, c.workstation, c.amd64, c.serverR2), c.caption);
    }

    // As the program sees a current Windows: 6.2, so "Windows 8" and "pc".
    std::string caption, version;
    SystemInfo::getOsInfo(caption, version);
    EXPECT_EQ(caption, "Microsoft Windows 8");
    EXPECT_EQ(version, "6.2.9200.2");
    EXPECT_EQ(SystemInfo::getModel(), "pc");

    // Only minor and build are set, so the 6 in the expected 6.1.7601.2 comes from the struct's
    // defaults.
    win::OsVersionInfo seven;
    seven.minor = 1;
    seven.build = 7601;
    win::SetOsVersionOverride(&seven);
    EXPECT_EQ(SystemInfo::getOsName(), "Microsoft Windows 7");
    EXPECT_EQ(SystemInfo::getOsVersion(), "6.1.7601.2");
    EXPECT_EQ(SystemInfo::getModel(), "WIN7");

    // A failed version query gives the same caption as an unlisted version, and a version of four
    // zeros instead of empty text.
    win::OsVersionInfo failed;
    failed.ok = false;
    win::SetOsVersionOverride(&failed);
    EXPECT_EQ(SystemInfo::getOsName(), "unknown OperatingSystem.");
    EXPECT_EQ(SystemInfo::getOsVersion(), "0.0.0.0");
}

TEST_F(SystemInfoTest, DeviceSerialIsComputedOnceAndKeptInTheRegistry) {
    testsupport::WriteIntelDesktop(root_.path());
    // The digest is checked first from the four queries directly, so a failure here points at the
    // computation and not at the storing.
    EXPECT_EQ(SystemInfo::computeDeviceSerial(SystemInfo::getCpuId(), SystemInfo::getBaseboardSerial(),
                                              SystemInfo::getBiosSerial(), SystemInfo::getMacAddress()),
              kSerial)
        << kJoined;

    // Nothing is stored yet, so this first call computes the serial and writes it under "sn".
    EXPECT_EQ(SystemInfo::getDeviceSerial(), kSerial);
    std::string stored;
    ASSERT_TRUE(win::Registry::GetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\TervaneTools", "sn", &stored));
    EXPECT_EQ(stored, kSerial);

    // New hardware does not change a stored serial, even one edited by hand.
    testsupport::WriteFile(root_ / "sys/class/dmi/id/board_serial", "other board\n");
    // The board serial is one of the digest's inputs, so a fresh computation would now differ;
    // getting the old serial proves that the stored one wins.
    EXPECT_EQ(SystemInfo::getDeviceSerial(), kSerial);
    ASSERT_TRUE(win::Registry::SetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\TervaneTools", "sn", "HAND-EDITED"));
    EXPECT_EQ(SystemInfo::getDeviceSerial(), "HAND-EDITED");

    // An empty stored value is replaced by the serial of the machine now.
    ASSERT_TRUE(win::Registry::SetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\TervaneTools", "sn", ""));
    // The changed board file is still in place, so the new serial differs from the first one; 32
    // is the length of an MD5 digest in hex.
    const std::string now = SystemInfo::getDeviceSerial();
    EXPECT_NE(now, kSerial);
    EXPECT_EQ(now.size(), 32u);
    ASSERT_TRUE(win::Registry::GetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\TervaneTools", "sn", &stored));
    EXPECT_EQ(stored, now);
}

TEST(SystemInfoHelpers, SplitAndReplaceAll) {
    using V = std::vector<std::string>;
    // The separator is a regular expression, as the "[0-9]+" case shows, so a literal special
    // character would need escaping. Empty text gives no pieces at all, while text without a match
    // gives itself as the one piece.
    EXPECT_EQ(SystemInfo::split("a\nb\n", "\n"), (V{"a", "b"}));   // nothing after a final match
    EXPECT_EQ(SystemInfo::split("a,,b", ","), (V{"a", "", "b"}));  // adjacent matches keep an empty piece
    EXPECT_EQ(SystemInfo::split("abc", ","), (V{"abc"}));
    EXPECT_EQ(SystemInfo::split("", ","), V{});
    EXPECT_EQ(SystemInfo::split("a1b22c", "[0-9]+"), (V{"a", "b", "c"}));
    // Inserted text is not searched again: each of the two letters becomes "aa" once, which makes
    // four and ends. An empty search text leaves the input as it is.
    EXPECT_EQ(SystemInfo::replaceAll("aa", "a", "aa"), "aaaa");
    EXPECT_EQ(SystemInfo::replaceAll("abc", "", "x"), "abc");
}
