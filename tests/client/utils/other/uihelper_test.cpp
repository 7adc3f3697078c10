// The UI helper library: tables over its conversions and validators, the
// escaped-text form both ways, and its file, registry, clock and network
// operations against temp folders and local sockets.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>

#include <filesystem>
#include <string>

#include "BackendServer.h"
#include "ClosedPort.h"
#include "TempDir.h"
#include "registry.h"
#include "other/uihelper.h"

namespace {

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}

// The file is closed when f goes out of scope, so the text is on disk once this returns. A failed
// open leaves only this helper, and the calling test goes on.
void WriteText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray ReadText(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads like an empty one, so the tests compare with text that is
    // not empty.
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

}  // namespace

TEST(UiHelperNumbers, TextToNumberTable) {
    // Each text is read in three bases: "101" is 5, 101 and 257, and "-11" is -3, -11 and -17.
    // Whatever does not parse as a whole, or does not fit, gives 0, so a caller cannot tell a
    // failure from a real zero.
    struct Case {
        const char* text;
        int binary;
        int decimal;
        int hex;
    } cases[] = {
        {"101", 5, 101, 0x101}, {"1F", 0, 0, 31}, {"1f", 0, 0, 31},
        {"", 0, 0, 0},          {"12x", 0, 0, 0}, {"99999999999", 0, 0, 0},  // does not fit an int
        {"-11", -3, -11, -17},  {"0", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.binary, UiHelper::binaryTextToInt(c.text));
        EXPECT_EQ(c.decimal, UiHelper::decimalTextToInt(c.text));
        EXPECT_EQ(c.hex, UiHelper::hexTextToInt(c.text));
    }
}

TEST(UiHelperNumbers, NumberToTextTable) {
    // The width is a minimum: 5 is "101" and gets five zeros in front, while 256 needs nine digits
    // and keeps them all.
    EXPECT_EQ("00000101", UiHelper::toBinaryText8(5));
    EXPECT_EQ("11111111", UiHelper::toBinaryText8(255));
    EXPECT_EQ("100000000", UiHelper::toBinaryText8(256));  // longer forms are not padded
    EXPECT_EQ("0000000000000101", UiHelper::toBinaryText16(5));
    EXPECT_EQ("10000000000000000", UiHelper::toBinaryText16(65536));
    EXPECT_EQ("0a", UiHelper::toHexText2(10));
    EXPECT_EQ("ff", UiHelper::toHexText2(255));
    EXPECT_EQ("00", UiHelper::toHexText2(0));
    EXPECT_EQ("100", UiHelper::toHexText2(256));
    EXPECT_EQ("00011111", UiHelper::hexTextToBinaryText8("1F"));
    // Unlike toBinaryText8, this one cuts to a byte: 0x1234 becomes 0x34, which is 00110100. Text
    // that is not hex counts as 0, hence the eight zeros of the next case.
    EXPECT_EQ("00110100", UiHelper::hexTextToBinaryText8("1234"));  // the low 8 bits
    EXPECT_EQ("00000000", UiHelper::hexTextToBinaryText8("zz"));
}

TEST(UiHelperNumbers, HexDigitValues) {
    const std::string digits = "0123456789ABCDEFabcdef";
    // The values line up with the text by index: ten digits, six upper case letters, then the same
    // six values for lower case.
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(values[i], UiHelper::hexDigitValue(digits[i])) << digits[i];
    // Several of these characters sit right beside an accepted range: "/" and ":" around the
    // digits, "@" and "G" around the upper case letters, "`" before "a" and "g" after "f". A bound
    // that is off by one would let one through.
    for (char c : std::string("gG -x/:@`")) EXPECT_EQ(-1, UiHelper::hexDigitValue(c)) << c;
}

TEST(UiHelperValidation, Table) {
    // Every validator sees every row, so a text meant for one must also be refused by the others.
    // A mobile number has 11 digits, and the accepted rows begin with 13, 14, 15 or 18.
    struct Case {
        const char* text;
        bool ipv4, mac, mobile, email;
    } cases[] = {
        {"192.168.1.1", true, false, false, false},
        {"255.255.255.255", true, false, false, false},
        {"010.001.000.009", true, false, false, false},  // leading zeros allowed
        {"256.1.1.1", false, false, false, false},
        {"1.2.3", false, false, false, false},
        {"1.2.3.4.5", false, false, false, false},
        {" 1.2.3.4", false, false, false, false},
        {"AA-BB-CC-DD-EE-FF", false, true, false, false},
        {"aa-bb-cc-dd-ee-ff", false, false, false, false},  // upper case only
        {"AA:BB:CC:DD:EE:FF", false, false, false, false},
        {"AA-BB-CC-DD-EE", false, false, false, false},
        {"13812345678", false, false, true, false},
        {"14812345678", false, false, true, false},
        {"15812345678", false, false, true, false},
        {"18812345678", false, false, true, false},
        {"1381234567", false, false, false, false},   // 10 digits
        {"16812345678", false, false, false, false},  // starts with 16
        {"a@b.com", false, false, false, true},
        {"a@b.cn", false, false, false, false},
        {"ab.com", false, false, false, false},
        {"@.com", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.ipv4, UiHelper::isIpv4Address(c.text));
        EXPECT_EQ(c.mac, UiHelper::isMacAddress(c.text));
        EXPECT_EQ(c.mobile, UiHelper::isMobileNumber(c.text));
        EXPECT_EQ(c.email, UiHelper::looksLikeEmail(c.text));
    }
}

TEST(UiHelperBytes, BigEndianAndChecksums) {
    EXPECT_EQ(Bytes({0x12, 0x34, 0x56, 0x78}), UiHelper::intToBigEndianBytes(0x12345678));
    EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFE}), UiHelper::intToBigEndianBytes(-2));
    // The argument is narrowed to 16 bits, so 0xAB1234 loses its top byte and 0x12, 0x34 remain.
    EXPECT_EQ(Bytes({0x12, 0x34}), UiHelper::ushortToBigEndianBytes(0xAB1234));
    // Only the first four bytes are read; the fifth, 0x9A, has no effect.
    EXPECT_EQ(0x12345678, UiHelper::bigEndianBytesToInt(Bytes({0x12, 0x34, 0x56, 0x78, 0x9A})));
    EXPECT_EQ(-2, UiHelper::bigEndianBytesToInt(Bytes({0xFF, 0xFF, 0xFF, 0xFE})));
    // The two-byte form is unsigned: FF FE is 65534, while the four-byte form above gives -2 for
    // its pattern.
    EXPECT_EQ(0xFFFE, UiHelper::bigEndianBytesToUShort(Bytes({0xFF, 0xFE})));
    // The sum is kept modulo 256: 300 ones make 300, and 300 - 256 is 44.
    EXPECT_EQ(44, UiHelper::byteSum(QByteArray(300, 1)));
    EXPECT_EQ(0, UiHelper::byteSum(QByteArray()));
    EXPECT_EQ(0xFF, UiHelper::byteSum(Bytes({0x80, 0x7F})));
    EXPECT_EQ(0, UiHelper::byteXor(QByteArray()));
    EXPECT_EQ(0x0F ^ 0xF0 ^ 0x01, UiHelper::byteXor(Bytes({0x0F, 0xF0, 0x01})));
    // The low byte of 0x160 is 0x60, and 0x41 ^ 0x60 is 0x21, 0x42 ^ 0x60 is 0x22. Applying the
    // same key twice gives the text back, as the next line checks.
    EXPECT_EQ(QString("\x21\x22"), UiHelper::xorText("AB", 0x160));  // only the low 8 bits of the key
    EXPECT_EQ("hello", UiHelper::xorText(UiHelper::xorText("hello", 77), 77));
}

TEST(UiHelperBytes, SpacedHexBothWays) {
    EXPECT_EQ("01 AB", UiHelper::bytesToSpacedHex(Bytes({0x01, 0xAB})));
    EXPECT_EQ("", UiHelper::bytesToSpacedHex(QByteArray()));
    // Pairs are read from the left and spaces between pairs are skipped. A bad pair ends the
    // reading: "0G12" yields nothing, although "12" after it would be valid.
    struct Case {
        const char* text;
        QByteArray bytes;
    } cases[] = {
        {"01 ab FF", Bytes({0x01, 0xAB, 0xFF})}, {"0G12", QByteArray()},
        {"01 AB F", Bytes({0x01, 0xAB})},                                // an odd trailing character is ignored
        {"  01  02 ", Bytes({0x01, 0x02})},      {"0 1", QByteArray()},  // a space inside a pair stops
        {"0102", Bytes({0x01, 0x02})},           {"", QByteArray()},
    };
    for (const Case& c : cases) EXPECT_EQ(c.bytes, UiHelper::hexTextToBytes(c.text)) << c.text;
}

TEST(UiHelperEscaped, BytesToTextTable) {
    // Control bytes are written by name and printable ones as they are; space, backslash, 0x7F and
    // bytes from 0x80 up become hex escapes. The hex case varies, 0x5C giving upper case and 0xFF
    // lower case, so the reader has to accept both.
    EXPECT_EQ("\\NULA\\x20\\x5C\\x7F\\xff", UiHelper::bytesToEscapedText(Bytes({0x00, 0x41, 0x20, 0x5C, 0x7F, 0xFF})));
    EXPECT_EQ("\\LF\\US\\SOH\\x80~!", UiHelper::bytesToEscapedText(Bytes({10, 31, 1, 0x80, '~', '!'})));
    EXPECT_EQ("\\x20\\x20", UiHelper::bytesToEscapedText("  "));  // spaces are escaped, so nothing is trimmed
}

TEST(UiHelperEscaped, TextToBytesTable) {
    // The longest name wins: "\\SOH" is byte 1, while "\\SOX" falls back to SO, byte 14, and
    // leaves the X. A letter that begins a name without completing one is dropped with its
    // backslash, so "\\NX" leaves "X"; a letter that begins no name keeps its backslash, as in
    // "\\q". Hex that does not parse becomes byte 0 and does not stop the reading.
    struct Case {
        const char* text;
        QByteArray bytes;
    } cases[] = {
        {"\\NULA\\x20\\x5C\\x7F\\xff", Bytes({0x00, 0x41, 0x20, 0x5C, 0x7F, 0xFF})},
        {"\\DEL", QByteArray("EL")},  // DEL has no name
        {"\\SOX", Bytes({14, 'X'})},
        {"\\SO", Bytes({14})},
        {"\\SOH", Bytes({1})},
        {"\\SI", Bytes({15})},
        {"\\NX", QByteArray("X")},
        {"\\q", QByteArray("\\q")},
        {"a\\", QByteArray("a\\")},
        {"\\\\", QByteArray("\\")},
        {"\\xzz", Bytes({0})},
        {"\\x4", Bytes({4})},    // fewer than two characters left
        {"\\NU", QByteArray()},  // ends inside a name
        {"\\DC3\\DC4x", Bytes({19, 20, 'x'})},
        {"\\ESC\\EM\\ETB", Bytes({27, 25, 23})},
        {"\\sO", QByteArray("\\sO")},  // names are case-sensitive
    };
    for (const Case& c : cases) EXPECT_EQ(c.bytes, UiHelper::escapedTextToBytes(c.text)) << c.text;
}

TEST(UiHelperEscaped, EveryByteRoundTrips) {
    QByteArray all;
    // Counting upwards takes the named controls, the plain characters and the hex escapes through
    // one text, and the cast also covers bytes that are negative as a signed char.
    for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
    EXPECT_EQ(all, UiHelper::escapedTextToBytes(UiHelper::bytesToEscapedText(all)));
}

TEST(UiHelperText, ValueOfFourthLine) {
    EXPECT_EQ("1.2.3.4", UiHelper::valueOfFourthLine("a<br/>b<br/>c<br/> ip = 1.2.3.4 \r\n<br/>e"));
    EXPECT_EQ("", UiHelper::valueOfFourthLine("a<br/>b<br/>c"));
    EXPECT_EQ("", UiHelper::valueOfFourthLine("a<br/>b<br/>c<br/>noequals"));
    EXPECT_EQ("x", UiHelper::valueOfFourthLine("<br/><br/><br/>k=x=y"));  // empty pieces count
}

TEST(UiHelperFiles, NamesAndFolders) {
    EXPECT_EQ(UiHelper::applicationFolder(), QCoreApplication::applicationDirPath());
    // This is the name of the test's own executable, so renaming the test program means changing
    // it here too.
    EXPECT_EQ("client_other_widgets_test", UiHelper::applicationBaseName());
    EXPECT_EQ("b.tar.gz", UiHelper::fileNameOf("/a/b.tar.gz"));

    testsupport::TempDir dir;
    const QString root = QString::fromStdString(dir.path());
    UiHelper::ensureFolder(root + "/x/y");
    EXPECT_TRUE(UiHelper::folderExists(root + "/x/y"));
    // The path is a folder, so fileExists only says that something is there; folderExists is the
    // stricter question.
    EXPECT_TRUE(UiHelper::fileExists(root + "/x"));
    EXPECT_FALSE(UiHelper::folderExists(root + "/none"));

    // A relative path lands in the application folder.
    const QString relative = QString("uihelper-%1/old").arg(QCoreApplication::applicationPid());
    UiHelper::ensureFolder(relative);
    const QString made = UiHelper::applicationFolder() + "/" + relative;
    EXPECT_TRUE(QDir(made).exists());
    // The relative path has two levels, so its first part is removed, which takes "old" with it.
    QDir(UiHelper::applicationFolder() + "/" + relative.section('/', 0, 0)).removeRecursively();
}

TEST(UiHelperFiles, CopyFileWritable) {
    testsupport::TempDir dir;
    const QString src = QString::fromStdString(dir / "src.txt");
    const QString dst = QString::fromStdString(dir / "dst.txt");
    WriteText(src, "new");
    // QFile::copy carries the source's permissions over, so a plain copy of this read-only file
    // could not be written; the helper has to add the owner's write permission.
    QFile::setPermissions(src, QFileDevice::ReadOwner);
    EXPECT_TRUE(UiHelper::copyFileWritable(src, dst));
    EXPECT_EQ("new", ReadText(dst));
    EXPECT_TRUE(QFileInfo(dst).permissions() & QFileDevice::WriteOwner);

    const QString existing = QString::fromStdString(dir / "existing.txt");
    WriteText(existing, "old");
    // An existing target is not replaced: the call reports false and the old text stays.
    EXPECT_FALSE(UiHelper::copyFileWritable(src, existing));
    EXPECT_EQ("old", ReadText(existing));
    EXPECT_FALSE(
        UiHelper::copyFileWritable(QString::fromStdString(dir / "missing"), QString::fromStdString(dir / "t")));
}

TEST(UiHelperFiles, RemoveFolderContentsKeepsTheFolderAndLinkTargets) {
    testsupport::TempDir dir;
    const QString root = QString::fromStdString(dir / "root");
    const QString outside = QString::fromStdString(dir / "outside");
    QDir().mkpath(root + "/sub/deeper");
    QDir().mkpath(outside);
    WriteText(root + "/a.txt", "a");
    WriteText(root + "/sub/b.txt", "b");
    WriteText(root + "/sub/deeper/c.txt", "c");
    WriteText(outside + "/keep.txt", "k");
    // The link leads to a folder, so a removal that walked into it like a subfolder would delete
    // keep.txt.
    ASSERT_TRUE(QFile::link(outside, root + "/link"));

    UiHelper::removeFolderContents(root);
    EXPECT_TRUE(QDir(root).exists());
    // The hidden and system filters are included so that a left-over dot file or broken link would
    // be listed as well.
    EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty());
    EXPECT_EQ("k", ReadText(outside + "/keep.txt"));  // the link went, not its target

    UiHelper::removeFolderContents(QString::fromStdString(dir / "missing"));  // nothing happens
}

TEST(UiHelperFiles, FolderEntriesSortedIgnoringCase) {
    testsupport::TempDir dir;
    const QString root = QString::fromStdString(dir.path());
    WriteText(root + "/b.txt", "");
    WriteText(root + "/A.txt", "");
    WriteText(root + "/c.log", "");
    QDir().mkpath(root + "/D.txt");
    // The folder D.txt is listed along with the files, as the pattern looks at names only. A
    // case-sensitive order would put D.txt before b.txt.
    EXPECT_EQ(QStringList({"A.txt", "b.txt", "D.txt"}), UiHelper::folderEntries(root, {"*.txt"}));
    // The two dot entries are not filtered out, so a caller whose pattern matches them has to skip
    // them before walking the list.
    EXPECT_EQ(QStringList({".", ".."}), UiHelper::folderEntries(root, {".*"}));
    EXPECT_TRUE(UiHelper::folderEntries(root + "/missing", {"*"}).isEmpty());
}

TEST(UiHelperSystem, MachineAutoStartWritesTheRunKey) {
    testsupport::TempDir dir;
    const std::string before = win::Registry::Folder();
    win::Registry::SetFolder(dir.path());
    UiHelper::setMachineAutoStart("tervane", "C:\\Program Files\\tervane.exe", true);
    std::string value;
    EXPECT_TRUE(win::Registry::GetString(UiHelper::machineRunKey(), "tervane", &value));
    EXPECT_EQ("C:\\Program Files\\tervane.exe", value);
    // Switching off writes an empty value under the same name and ignores the path given.
    UiHelper::setMachineAutoStart("tervane", "ignored", false);
    EXPECT_TRUE(win::Registry::GetString(UiHelper::machineRunKey(), "tervane", &value));  // left in place
    EXPECT_EQ("", value);
    // The earlier folder is set again while the temporary one still exists, so later registry
    // calls do not use a removed folder.
    win::Registry::SetFolder(before);
}

TEST(UiHelperSystem, ClockLinesGoToTheRunner) {
    QStringList lines;
    // The runner receives the command lines in place of the system, so the machine's clock is not
    // touched.
    UiHelper::setClockRunner([&](const QString& line) { lines << line; });
    UiHelper::setSystemDateTime("2024", "1", "02", "3", "04", "5");
    // The runner holds a reference to the local list, so it must be taken out before the list is
    // destroyed.
    UiHelper::setClockRunner(nullptr);
    // The parts are joined as given, without padding: "1" stays "1" and "04" stays "04", and ".00"
    // is added to the seconds.
    EXPECT_EQ(QStringList({"date 2024-1-02", "time 3:04:5.00"}), lines);
}

TEST(UiHelperNetwork, CanConnectAndReachabilityAgainstLocalPorts) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // No accept is needed: the system completes the connection from the listen queue. The port was
    // left open in listen(), so a free one is chosen and must be asked for.
    EXPECT_TRUE(UiHelper::canConnect("127.0.0.1", server.serverPort(), 5000));
    testsupport::ClosedPort closed;
    EXPECT_FALSE(UiHelper::canConnect("127.0.0.1", closed.Port(), 5000));

    // The probe is pointed at local ports, so the answer depends on this test alone and not on the
    // machine's connection.
    UiHelper::setReachabilityProbe("127.0.0.1", server.serverPort());
    EXPECT_TRUE(UiHelper::isInternetReachable());
    UiHelper::setReachabilityProbe("127.0.0.1", closed.Port());
    EXPECT_FALSE(UiHelper::isInternetReachable());
}

TEST(UiHelperNetwork, LookupsAndAddresses) {
    EXPECT_EQ("127.0.0.1", UiHelper::resolveHost("127.0.0.1"));
    // Names from the hosts file only: tests send no query to a name server.
    const QString local = UiHelper::resolveHost("localhost");
    // Which of the two loopback forms comes first depends on the machine's hosts file, so either
    // is accepted.
    EXPECT_TRUE(local == "127.0.0.1" || local == "::1") << local.toStdString();
    EXPECT_EQ("", UiHelper::resolveHost(""));
    // The first listed address that is not 127.0.0.1 (the loopback alone
    // gives 127.0.0.1).
    QString expected;
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        // Only this one address is skipped, so the IPv6 loopback counts as a result when it is
        // listed first.
        if (a.toString() != "127.0.0.1") {
            expected = a.toString();
            break;
        }
    }
    EXPECT_EQ(expected.isEmpty() ? QString("127.0.0.1") : expected, UiHelper::localAddress());
}

TEST(UiHelperNetwork, FetchTextReadsTheBodyWhateverTheStatus) {
    kqservice::BackendServer backend;
    ASSERT_TRUE(backend.StartHttp()) << backend.LastError();
    backend.SetReply("/ip", kqservice::ScriptedReply::Json("a<br/>b<br/>c<br/>ip=10.0.0.7<br/>", 200));
    backend.SetReply("/gone", kqservice::ScriptedReply::Json("\xE4\xB8\xAD missing", 404));
    const QString base = QString::fromStdString(backend.HttpUrl());
    const QString page = UiHelper::fetchText(base + "/ip");
    // The scripted body has its address in the fourth piece, so this also checks that a fetched
    // page goes straight into valueOfFourthLine.
    EXPECT_EQ("10.0.0.7", UiHelper::valueOfFourthLine(page));
    // An error status does not hide the body, and the three bytes before the blank are decoded as
    // UTF-8 into one character.
    EXPECT_EQ(QString::fromUtf8("\xE4\xB8\xAD missing"), UiHelper::fetchText(base + "/gone"));
    testsupport::ClosedPort closed;
    // A refused connection gives empty text and no other sign of failure, so a caller cannot tell
    // it from an empty page.
    EXPECT_EQ("", UiHelper::fetchText(QString("http://127.0.0.1:%1/x").arg(closed.Port())));
}
