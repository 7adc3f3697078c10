// Zip extraction: archives are made here with minizip's writer.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <minizip/zip.h>
#include <zlib.h>

#include "TestFolder.h"
#include "zip/zipinterface.h"

namespace {

struct Entry {
    std::string name;
    std::string data;
    bool folder = false;
    bool stored = false;  // no compression
};

bool MakeZip(const std::string& path, const std::vector<Entry>& entries) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return false;
    for (const Entry& e : entries) {
        zip_fileinfo info{};
        if (e.folder) info.external_fa = 16;
        const int method = (e.folder || e.stored) ? 0 : Z_DEFLATED;
        if (zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                  Z_DEFAULT_COMPRESSION, 0) != ZIP_OK)
            return false;
        if (!e.data.empty() && zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK)
            return false;
        zipCloseFileInZip(zf);
    }
    return zipClose(zf, nullptr) == ZIP_OK;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Flips one byte of the first entry's data (local header at offset 0).
void CorruptFirstEntry(const std::string& path, size_t offsetInData) {
    std::string zip = ReadAll(path);
    const size_t nameLen = static_cast<unsigned char>(zip[26]) | static_cast<unsigned char>(zip[27]) << 8;
    const size_t extraLen = static_cast<unsigned char>(zip[28]) | static_cast<unsigned char>(zip[29]) << 8;
    zip[30 + nameLen + extraLen + offsetInData] ^= 0x5A;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << zip;
}

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Raw deflate data of `data`, from a fresh compressor, ended by a full flush
// (further blocks may follow) or as the stream's last block.
std::string Deflated(const std::string& data, bool last) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out;
    std::vector<unsigned char> buf(64 * 1024);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    int rc;
    do {
        zs.next_out = buf.data();
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = deflate(&zs, last ? Z_FINISH : Z_FULL_FLUSH);
        out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
    deflateEnd(&zs);
    return out;
}

// An archive whose first entry "big.bin" is `zeros` zero bytes and then
// `tail`, and whose second entry is "after.txt". The deflated data is made
// without compressing every byte: a piece compressed from scratch and ended
// by a full flush refers to nothing before it, so one piece of zeros is
// written again and again.
bool MakeLargeZip(const std::string& path, uint64_t zeros, const std::string& tail) {
    const std::string zeroPiece(1 << 20, '\0');
    const std::string piece = Deflated(zeroPiece, false);
    const uLong pieceCrc = crc32(0, reinterpret_cast<const Bytef*>(zeroPiece.data()), zeroPiece.size());
    const std::string last = std::string(zeros % zeroPiece.size(), '\0') + tail;
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf || piece.empty()) return false;
    zip_fileinfo info{};
    if (zipOpenNewFileInZip2_64(zf, "big.bin", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1, 1) != ZIP_OK)
        return false;
    uLong crc = crc32(0, nullptr, 0);
    for (uint64_t i = 0; i < zeros / zeroPiece.size(); ++i) {
        if (zipWriteInFileInZip(zf, piece.data(), static_cast<unsigned>(piece.size())) != ZIP_OK) return false;
        crc = crc32_combine64(crc, pieceCrc, zeroPiece.size());
    }
    const std::string lastDeflated = Deflated(last, true);
    if (zipWriteInFileInZip(zf, lastDeflated.data(), static_cast<unsigned>(lastDeflated.size())) != ZIP_OK)
        return false;
    crc = crc32_combine64(crc, crc32(0, reinterpret_cast<const Bytef*>(last.data()), last.size()), last.size());
    if (zipCloseFileInZipRaw64(zf, zeros + tail.size(), crc) != ZIP_OK) return false;
    if (zipOpenNewFileInZip64(zf, "after.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0) != ZIP_OK ||
        zipWriteInFileInZip(zf, "after", 5) != ZIP_OK)
        return false;
    zipCloseFileInZip(zf);
    return zipClose(zf, nullptr) == ZIP_OK;
}

std::string Le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    return out;
}

// One block of an extra field: id, size, payload.
std::string Block(unsigned id, const std::string& payload) { return Le(id, 2) + Le(payload.size(), 2) + payload; }

class ZipTest : public ::testing::Test {
protected:
    std::string zip(const char* name = "pkg.zip") const { return tmp.str() + "/" + name; }
    std::string dest() const { return tmp.str() + "/out"; }
    std::string out(const std::string& rel) const { return dest() + "/" + rel; }
    TestFolder tmp;
};

TEST_F(ZipTest, NestedFilesGetTheirFoldersWithoutFolderEntries) {
    const std::string big = RandomBytes(ZipInterface::kChunkSize * 3 + 17, 7);
    ASSERT_TRUE(MakeZip(zip(), {{"index.html", "<html></html>"},
                                {"js/app/main.js", "console.log(1);"},
                                {"img\\icons\\logo.png", "PNG"},
                                {"empty.txt", ""},
                                {"data/big.bin", big}}));
    ASSERT_EQ(ZipInterface::kOk, ZipInterface::unzip(zip(), dest()));
    EXPECT_EQ("<html></html>", ReadAll(out("index.html")));
    EXPECT_EQ("console.log(1);", ReadAll(out("js/app/main.js")));
    EXPECT_EQ("PNG", ReadAll(out("img/icons/logo.png"))) << "\"\\\" separates folders like \"/\"";
    EXPECT_EQ("", ReadAll(out("empty.txt")));
    EXPECT_TRUE(ReadAll(out("data/big.bin")) == big) << "an entry larger than one chunk arrives whole";
}

TEST_F(ZipTest, DestinationKeepsItsBytesAndEntryNamesAreLocalCodePage) {
    // The destination holds characters the local code page lacks (ö, ñ, ß,
    // Hangul); the entry names are CP936 as an archive made on a
    // Chinese-locale system holds them: 游戏\朶.txt, where 朶 ends in the
    // byte of "\", and the folder entry 图片/.
    const std::string target = tmp.str() + "/J\xC3\xB6rg Pe\xC3\xB1" "a Stra\xC3\x9F" "e \xED\x95\x9C\xEA\xB8\x80";
    ASSERT_TRUE(MakeZip(zip(), {{"\xD3\xCE\xCF\xB7\\\x96\x5C.txt", "readme"},
                                {"\xCD\xBC\xC6\xAC/", "", true},
                                {"a.txt", "a"}}));
    ASSERT_EQ(ZipInterface::kOk, ZipInterface::unzip(zip(), target));
    EXPECT_EQ("readme", ReadAll(target + "/\xE6\xB8\xB8\xE6\x88\x8F/\xE6\x9C\xB6.txt"));
    EXPECT_TRUE(Exists(target + "/\xE5\x9B\xBE\xE7\x89\x87"));
    EXPECT_EQ("a", ReadAll(target + "/a.txt"));
    EXPECT_EQ(nullptr, opendir((tmp.str() + "/J?rg Pe?a Stra?e ??").c_str())) << "nothing under a converted name";
}

TEST_F(ZipTest, AFolderOrAFileIsToldFromTheDecodedName) {
    // A name that ends with a separator is a folder even without the folder
    // attribute; a double-byte character whose trail byte equals "\" at the
    // end of a name is no separator. Nothing but the entry lands in the
    // destination.
    struct Case {
        const char* name;   // CP936
        const char* onDisk; // UTF-8
        bool folder;
    };
    const Case cases[] = {
        {"\x96\x5C\\", "\xE6\x9C\xB6", true},                                    // 朶\ (trail byte, then "\")
        {"\xCD\xBC\xC6\xAC\\", "\xE5\x9B\xBE\xE7\x89\x87", true},                   // 图片\ (no trail byte "\")
        {"\xCD\xBC\xC6\xAC/", "\xE5\x9B\xBE\xE7\x89\x87", true},                      // 图片/
        {"\x96\x5C", "\xE6\x9C\xB6", false},                                       // 朶
        {"\xD3\xCE\xCF\xB7\x96\x5C", "\xE6\xB8\xB8\xE6\x88\x8F\xE6\x9C\xB6", false},  // 游戏朶
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onDisk);
        TestFolder run;
        const std::string archive = run.str() + "/p.zip";
        const std::string target = run.str() + "/out";
        ASSERT_EQ(0, mkdir(target.c_str(), 0755));
        ASSERT_TRUE(MakeZip(archive, {{c.name, c.folder ? "" : "data"}}));
        ASSERT_EQ(ZipInterface::kOk, ZipInterface::unzip(archive, target));
        struct stat st {};
        ASSERT_EQ(0, lstat((target + "/" + c.onDisk).c_str(), &st));
        EXPECT_EQ(c.folder, S_ISDIR(st.st_mode));
        if (!c.folder) {
            EXPECT_EQ("data", ReadAll(target + "/" + c.onDisk));
        }
        const QStringList all = QDir(QString::fromStdString(target)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        EXPECT_EQ(QStringList{QString::fromUtf8(c.onDisk)}, all);
    }
}

TEST_F(ZipTest, FolderEntriesAreCreated) {
    ASSERT_TRUE(MakeZip(zip(), {{"assets/", "", true}, {"assets/sub/", "", true}, {"assets/sub/a.txt", "a"}}));
    ASSERT_EQ(ZipInterface::kOk, ZipInterface::unzip(zip(), dest()));
    EXPECT_TRUE(Exists(out("assets/sub")));
    EXPECT_EQ("a", ReadAll(out("assets/sub/a.txt")));
}

TEST_F(ZipTest, FileEntriesOutsideTheDestinationAreRefused) {
    const std::string outside = tmp.str() + "/evil.txt";
    const std::vector<std::string> names = {"../evil.txt", "a/../../evil.txt", "..\\evil.txt", outside,
                                            "C:\\evil.txt"};
    for (const std::string& bad : names) {
        SCOPED_TRACE(bad);
        TestFolder run;
        const std::string archive = run.str() + "/p.zip";
        const std::string target = run.str() + "/out";
        ASSERT_TRUE(MakeZip(archive, {{"first.txt", "1"}, {bad, "pwned"}, {"last.txt", "3"}}));
        EXPECT_EQ(ZipInterface::kCreateFile, ZipInterface::unzip(archive, target));
        EXPECT_EQ("1", ReadAll(target + "/first.txt")) << "entries before the refused one stay";
        EXPECT_FALSE(Exists(target + "/last.txt")) << "extraction stops at the refused entry";
        EXPECT_FALSE(Exists(run.str() + "/evil.txt"));
        EXPECT_FALSE(Exists(outside));
    }
}

TEST_F(ZipTest, LinksInsideTheDestinationAreNeverFollowed) {
    // Links (and a second name of an outside file) already in the destination
    // lead outside it; an entry through a link is refused, and nothing
    // outside is touched.
    struct Case {
        const char* what;
        Entry entry;
        int result;
    };
    const Case cases[] = {
        {"file under a linked folder", {"link/evil.txt", "pwned"}, ZipInterface::kCreateFile},
        {"file under a linked folder, \\ separators", {"real\\link\\evil.txt", "pwned"}, ZipInterface::kCreateFile},
        {"file deeper under a linked folder", {"link/sub/evil.txt", "pwned"}, ZipInterface::kCreateFile},
        {"file over a link to a file", {"file.txt", "pwned"}, ZipInterface::kCreateFile},
        {"folder under a linked folder", {"link/sub/", "", true}, ZipInterface::kOk},
        {"file over a second name of an outside file", {"hard.txt", "new"}, ZipInterface::kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestFolder run;
        const std::string outside = run.str() + "/outside";
        const std::string target = run.str() + "/out";
        ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
        ASSERT_EQ(0, mkdir(target.c_str(), 0755));
        ASSERT_EQ(0, mkdir((target + "/real").c_str(), 0755));
        std::ofstream(outside + "/keep.txt") << "keep";
        ASSERT_EQ(0, symlink(outside.c_str(), (target + "/link").c_str()));
        ASSERT_EQ(0, symlink(outside.c_str(), (target + "/real/link").c_str()));
        ASSERT_EQ(0, symlink((outside + "/keep.txt").c_str(), (target + "/file.txt").c_str()));
        ASSERT_EQ(0, link((outside + "/keep.txt").c_str(), (target + "/hard.txt").c_str()));
        const std::string archive = run.str() + "/p.zip";
        ASSERT_TRUE(MakeZip(archive, {c.entry, {"last.txt", "last"}}));

        EXPECT_EQ(c.result, ZipInterface::unzip(archive, target));
        EXPECT_EQ("keep", ReadAll(outside + "/keep.txt"));
        const QStringList inOutside = QDir(QString::fromStdString(outside)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        EXPECT_EQ(QStringList{"keep.txt"}, inOutside) << "nothing is made outside";
        EXPECT_EQ(c.result == ZipInterface::kOk ? "last" : "<missing>", ReadAll(target + "/last.txt"));
        if (c.entry.name == "hard.txt") {
            EXPECT_EQ("new", ReadAll(target + "/hard.txt"));
        }
    }
}

TEST_F(ZipTest, FolderEntriesOutsideTheDestinationAreNotMade) {
    const std::string absolute = tmp.str() + "/absdir/";
    ASSERT_TRUE(MakeZip(zip(), {{"../escape/", "", true}, {absolute, "", true}, {"inside/", "", true},
                                {"inside/ok.txt", "ok"}}));
    EXPECT_EQ(ZipInterface::kOk, ZipInterface::unzip(zip(), dest()));
    EXPECT_FALSE(Exists(tmp.str() + "/escape"));
    EXPECT_FALSE(Exists(tmp.str() + "/absdir"));
    EXPECT_EQ("ok", ReadAll(out("inside/ok.txt")));
}

TEST_F(ZipTest, ASecondExtractionReplacesOldContent) {
    ASSERT_TRUE(MakeZip(zip("v1.zip"), {{"game/main.js", std::string(5000, 'x')}}));
    ASSERT_TRUE(MakeZip(zip("v2.zip"), {{"game/main.js", "short"}}));
    ASSERT_EQ(ZipInterface::kOk, ZipInterface::unzip(zip("v1.zip"), dest()));
    ASSERT_EQ(ZipInterface::kOk, ZipInterface::unzip(zip("v2.zip"), dest()));
    EXPECT_EQ("short", ReadAll(out("game/main.js")));
}

TEST_F(ZipTest, EmptyArchiveCreatesNothing) {
    // The bare 22-byte end record, and one with an archive comment.
    ASSERT_TRUE(MakeZip(zip("bare.zip"), {}));
    const QByteArray withComment = QByteArray("PK\x05\x06", 4) + QByteArray(16, '\0') + QByteArray("\x07\x00", 2) +
                                   QByteArray("comment");
    tmp.write("comment.zip", withComment);
    for (const char* name : {"bare.zip", "comment.zip"}) {
        SCOPED_TRACE(name);
        TestFolder run;
        const std::string target = run.str() + "/out";
        ASSERT_EQ(0, mkdir(target.c_str(), 0755));
        EXPECT_EQ(ZipInterface::kOk, ZipInterface::unzip(zip(name), target));
        EXPECT_TRUE(QDir(QString::fromStdString(target)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
}

TEST_F(ZipTest, CorruptEntryDataFails) {
    // A stored entry with a changed byte inflates "fine" but fails its
    // checksum; a deflated one fails to inflate or fails its checksum.
    struct Case {
        const char* what;
        bool stored;
    };
    for (const Case& c : {Case{"stored", true}, Case{"deflated", false}}) {
        SCOPED_TRACE(c.what);
        TestFolder run;
        const std::string archive = run.str() + "/p.zip";
        Entry e{"data.bin", RandomBytes(4096, 3) + std::string(4096, 'z')};
        e.stored = c.stored;
        ASSERT_TRUE(MakeZip(archive, {e}));
        CorruptFirstEntry(archive, 100);
        EXPECT_EQ(ZipInterface::kReadEntry, ZipInterface::unzip(archive, run.str() + "/out"));
    }
}

TEST_F(ZipTest, NotAZipArchive) {
    const QString text = tmp.write("notes.zip", "this is not a zip archive, only text\n");
    EXPECT_EQ(ZipInterface::kOpenArchive, ZipInterface::unzip(text.toStdString(), dest()));
    EXPECT_EQ(ZipInterface::kOpenArchive, ZipInterface::unzip(tmp.str() + "/missing.zip", dest()));
    EXPECT_FALSE(Exists(dest()));
}

TEST_F(ZipTest, SizesOf4GiBAndMoreComeFromTheZip64Block) {
    const uint64_t M = 0xFFFFFFFFu;
    const uint64_t A = 0x100003039ull;  // 4 GiB + 12345
    const uint64_t B = 0x2540BE400ull;  // 10 000 000 000
    struct Case {
        const char* what;
        uint64_t uncompressed, compressed;  // the central header's 32-bit fields
        std::string extra;
        uint64_t wantUncompressed, wantCompressed;
    };
    const Case cases[] = {
        {"nothing marked", 100, 50, Block(1, Le(A, 8)), 100, 50},
        {"uncompressed marked", M, 50, Block(1, Le(A, 8)), A, 50},
        {"both marked, in order", M, M, Block(1, Le(A, 8) + Le(B, 8)), A, B},
        {"offset and disk follow", M, M, Block(1, Le(A, 8) + Le(B, 8) + Le(7, 8) + Le(0, 4)), A, B},
        {"compressed alone takes the first value", 100, M, Block(1, Le(B, 8)), 100, B},
        {"after another block", M, 50, Block(0x5455, "\x01" + Le(0, 4)) + Block(1, Le(A, 8)), A, 50},
        {"block lacks the second value", M, M, Block(1, Le(A, 8)), A, M},
        {"no Zip64 block", M, 50, Block(0x5455, "\x01" + Le(0, 4)), M, 50},
        {"cut block", M, 50, Block(1, Le(A, 8)).substr(0, 9), M, 50},
        {"no extra field", M, M, "", M, M},
    };
    for (const Case& c : cases) {
        uint64_t uncompressed = c.uncompressed;
        uint64_t compressed = c.compressed;
        ZipInterface::zip64Sizes(c.extra, &uncompressed, &compressed);
        EXPECT_EQ(c.wantUncompressed, uncompressed) << c.what;
        EXPECT_EQ(c.wantCompressed, compressed) << c.what;
    }
}

TEST_F(ZipTest, ContainmentOfNames) {
    struct Case {
        const char* name;
        bool contained;
    };
    const Case cases[] = {
        {"a.txt", true},        {"js/app/main.js", true}, {"a\\b\\c.txt", true}, {"..a/b", true},
        {"a/..b", true},        {"./a", true},            {"../a", false},       {"a/../../b", false},
        {"a\\..\\..\\b", false}, {"..", false},            {"/etc/passwd", false}, {"\\a", false},
        {"C:\\a", false},       {"c:/a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.contained, ZipInterface::isContained(c.name)) << c.name;
}

TEST_F(ZipTest, MakeDirsAndReplaceAll) {
    const std::string deep = tmp.str() + "\\one\\two\\three";
    EXPECT_TRUE(ZipInterface::makeDirs(deep));
    EXPECT_TRUE(Exists(tmp.str() + "/one/two/three"));
    EXPECT_FALSE(ZipInterface::makeDirs(deep + "\\")) << "the deepest level existed already";
    EXPECT_FALSE(ZipInterface::makeDirs(""));

    EXPECT_EQ("a\\b\\c", ZipInterface::replaceAll("a/b/c", "/", "\\"));
    EXPECT_EQ("aaaaaa", ZipInterface::replaceAll("aaa", "a", "aa")) << "the search goes on after the inserted text";
    EXPECT_EQ("abc", ZipInterface::replaceAll("abc", "", "x"));
}

// Sets the most an archive may unpack to while the object lives.
class MaxUnpacked {
public:
    explicit MaxUnpacked(uint64_t bytes) : m_old(ZipInterface::maxUnpackedSize()) {
        ZipInterface::setMaxUnpackedSize(bytes);
    }
    ~MaxUnpacked() { ZipInterface::setMaxUnpackedSize(m_old); }

private:
    uint64_t m_old;
};

// The little-endian 32-bit field at `at` set to value.
void Patch32(std::string& bytes, size_t at, uint32_t value) { bytes.replace(at, 4, Le(value, 4)); }

// One maximum an archive is unpacked under, and the result it gets.
struct LimitCase {
    const char* what;
    uint64_t maximum;
    int result;
};

// Unzips `archive` once a case, each time into a fresh destination with the
// case's maximum set by `Limit` (MaxUnpacked or MaxEntries): checks the
// result, that `last` (a path below the destination) is there exactly when
// the archive unpacked, and, where it was refused, runs `refused` on the
// destination.
template <class Limit>
void UnzipUnderEachMaximum(const std::string& archive, const std::vector<LimitCase>& cases, const std::string& last,
                           const std::function<void(const std::string& target, const LimitCase& c)>& refused) {
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestFolder run;
        const std::string target = run.str() + "/out";
        Limit limit(c.maximum);
        EXPECT_EQ(c.result, ZipInterface::unzip(archive, target));
        EXPECT_EQ(c.result == ZipInterface::kOk, Exists(target + "/" + last));
        if (c.result != ZipInterface::kOk) refused(target, c);
    }
}

// A refusal before unpacking leaves nothing, not even the destination.
void NothingWritten(const std::string& target, const LimitCase&) {
    EXPECT_FALSE(Exists(target)) << "nothing is written, not even the destination";
}

TEST_F(ZipTest, AnArchiveDeclaringMoreThanTheMaximumIsRefusedBeforeAnythingIsWritten) {
    // Three entries of 400 KiB of zeros: a small file, 1.2 MiB unpacked.
    const std::string zeros(400 * 1024, '\0');
    ASSERT_TRUE(MakeZip(zip(), {{"dir/", "", true}, {"a.bin", zeros}, {"dir/b.bin", zeros}, {"c.bin", zeros}}));
    ASSERT_LT(ReadAll(zip()).size(), 10000u);
    const std::vector<LimitCase> cases = {
        {"one byte short", 3 * zeros.size() - 1, ZipInterface::kTooLarge},
        {"far below", 1000, ZipInterface::kTooLarge},
        {"exactly the total", 3 * zeros.size(), ZipInterface::kOk},
    };
    UnzipUnderEachMaximum<MaxUnpacked>(zip(), cases, "c.bin", NothingWritten);
}

// Sets the most entries an archive may hold while the object lives.
class MaxEntries {
public:
    explicit MaxEntries(uint64_t entries) : m_old(ZipInterface::maxEntries()) { ZipInterface::setMaxEntries(entries); }
    ~MaxEntries() { ZipInterface::setMaxEntries(m_old); }

private:
    uint64_t m_old;
};

TEST_F(ZipTest, AnArchiveWithMoreEntriesThanTheMaximumIsRefusedBeforeAnythingIsWritten) {
    // Tiny entries, folders counted with the files: five in all.
    ASSERT_TRUE(MakeZip(zip(), {{"dir/", "", true}, {"dir/a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}}));
    const std::vector<LimitCase> cases = {
        {"one entry short", 4, ZipInterface::kTooLarge},
        {"far below", 1, ZipInterface::kTooLarge},
        {"exactly the count", 5, ZipInterface::kOk},
    };
    UnzipUnderEachMaximum<MaxEntries>(zip(), cases, "d", NothingWritten);
    EXPECT_EQ(ZipInterface::kDefaultMaxEntries, ZipInterface::maxEntries());
}

// The files and folders below `folder` (not counting it), links not followed.
uint64_t CountBelow(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    uint64_t count = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        ++count;
        struct stat st {};
        const std::string path = folder + "/" + name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) count += CountBelow(path);
    }
    ::closedir(dir);
    return count;
}

// The folders a file's path makes cost a folder on disk each, as folder
// entries do: a few deep paths would otherwise make far more folders than
// the archive has entries (a 12 MB archive of 20,000 paths 128 levels deep
// made 2.5 million folders).
TEST_F(ZipTest, TheFoldersAFilesPathMakesCountWithTheEntries) {
    // Two files, each below a path of its own of five folders: twelve
    // things on disk from two entries.
    ASSERT_TRUE(MakeZip(zip(), {{"p/a/b/c/d/f", "f"}, {"q/a/b/c/d/g", "g"}}));
    const std::vector<LimitCase> cases = {
        {"the entries alone", 2, ZipInterface::kTooLarge},
        {"one short", 11, ZipInterface::kTooLarge},
        {"exactly what is made", 12, ZipInterface::kOk},
    };
    UnzipUnderEachMaximum<MaxEntries>(zip(), cases, "q/a/b/c/d/g", [](const std::string& target, const LimitCase& c) {
        // No more is made than the maximum allows.
        EXPECT_LE(CountBelow(target), c.maximum);
    });
}

TEST_F(ZipTest, AnEntryDeclaring4GiBIsRefusedByTheDefaultMaximum) {
    // A small archive whose entry says it holds almost 4 GiB (its sizes
    // changed after the fact; the data is a few bytes).
    ASSERT_TRUE(MakeZip(zip(), {{"huge.bin", "tiny"}, {"after.txt", "after"}}));
    std::string bytes = ReadAll(zip());
    const size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(std::string::npos, central);
    Patch32(bytes, 22, 0xFFFFFFF0u);
    Patch32(bytes, central + 24, 0xFFFFFFF0u);
    std::ofstream(zip(), std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(ZipInterface::kDefaultMaxUnpackedSize, ZipInterface::maxUnpackedSize());
    EXPECT_EQ(ZipInterface::kTooLarge, ZipInterface::unzip(zip(), dest()));
    EXPECT_FALSE(Exists(dest()));
}

TEST_F(ZipTest, AnEntryThatInflatesPastItsDeclaredSizeIsStoppedThere) {
    // The declared size says 1000 bytes; the data inflates to 300 000.
    const std::string data = RandomBytes(100000, 5) + std::string(200000, 'q');
    for (bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored" : "deflated");
        TestFolder run;
        const std::string archive = run.str() + "/lying.zip";
        Entry e{"big.bin", data};
        e.stored = stored;
        ASSERT_TRUE(MakeZip(archive, {e}));
        std::string bytes = ReadAll(archive);
        const size_t central = bytes.find("PK\x01\x02");
        ASSERT_NE(std::string::npos, central);
        Patch32(bytes, 22, 1000);            // the local header's size
        Patch32(bytes, central + 24, 1000);  // the central directory's
        std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
        const std::string target = run.str() + "/out";
        EXPECT_EQ(ZipInterface::kReadEntry, ZipInterface::unzip(archive, target));
        struct stat st {};
        if (stat((target + "/big.bin").c_str(), &st) == 0) {
            EXPECT_LE(st.st_size, 1000) << "nothing past the declared size reaches the disk";
        }
    }
}

// An entry of more than 4 GiB, extracted for real: 4 GiB are written to the
// temp folder, so this test carries the label "slow" (still run by ctest).
TEST(ZipLargeTest, AnEntryOfMoreThan4GiBArrivesWhole) {
    TestFolder tmp;
    const std::string archive = tmp.str() + "/large.zip";
    const std::string target = tmp.str() + "/out";
    const uint64_t zeros = (uint64_t(4) << 30) + 12345;
    const std::string tail = "the end of an entry past 4 GiB";
    ASSERT_TRUE(MakeLargeZip(archive, zeros, tail));
    MaxUnpacked limit(uint64_t(8) << 30);

    ASSERT_EQ(ZipInterface::kOk, ZipInterface::unzip(archive, target));
    struct stat st {};
    ASSERT_EQ(0, stat((target + "/big.bin").c_str(), &st));
    EXPECT_EQ(zeros + tail.size(), static_cast<uint64_t>(st.st_size));
    const int fd = open((target + "/big.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string end(tail.size() + 8, 'x');
    EXPECT_EQ(static_cast<ssize_t>(end.size()), pread(fd, &end[0], end.size(), st.st_size - end.size()));
    close(fd);
    EXPECT_EQ(std::string(8, '\0') + tail, end);
    EXPECT_EQ("after", ReadAll(target + "/after.txt")) << "the entry after the large one";
}

}  // namespace
