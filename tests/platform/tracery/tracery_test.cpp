/*
 * Runs the log layer against real files: a test picks a folder, logs through the macros or
 * functions, then reads the current file back and checks its text, name or mode. Folder, level,
 * size limits and clock are state of the whole process, not of a logger object, so what one test
 * changes has to be put back before the next. The fixture does that for folder, level and limits,
 * and the test that swaps the clock does it itself. Further tests cover rotation, threads and a
 * forked child.
 */
#include "tracery.h"

#include "linksdp.h"

#include <gtest/gtest.h>

#include <atomic>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Files.h"
#include "TempDir.h"

using testsupport::TempDir;

namespace {

// A file that cannot be opened reads as an empty string, so a check that some text is absent would
// pass on it; pair such checks with one for text that must be present. The tests call this
// straight after logging, so a line must be visible to a second reader without the log being
// closed.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A separator at the very end adds no empty part: "a\nb\n" gives two parts and an empty string
// gives none. The line counts below rely on this.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, sep)) parts.push_back(part);
    return parts;
}

// Uses local time, as the date in the log file's name is compared with it. Eight digits and the
// terminator fit the buffer.
std::string Today() {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char date[16];
    strftime(date, sizeof(date), "%Y%m%d", &tm);
    return date;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

class TraceryTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test logs into an empty path.
    // Level 0 lets each level through, so a missing line is not the filter's doing unless the test
    // raised the level.
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        SetLogPath_(dir_.path().c_str(), 0);
    }
    // Runs before dir_ is destroyed, so the layer has let go of the folder by then. The limits are
    // reset because some tests shrink them to 4096 bytes.
    void TearDown() override {
        SetLogPath_("", 0);
        SetLogFileLimits_(tracery::kDefaultMaxFileBytes, tracery::kDefaultRotatedFiles);
    }

    // gtest builds a new fixture object for each test, so this folder object is not shared between
    // tests.
    TempDir dir_;
};

TEST_F(TraceryTest, FileNameSplitsIntoFourPartsWithTheDateThird) {
    // The date is taken on both sides of the log call, so a run that crosses midnight still
    // matches one of the two.
    std::string before = Today();
    LOG_INFO("hello");
    std::string after = Today();
    std::string file = tracery::CurrentLogFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.substr(0, dir_.path().size() + 1), dir_.path() + "/");
    std::string name = Basename(file);
    std::vector<std::string> parts = Split(name, '_');
    // Fatal, because the checks below index parts[0] to parts[3]. An underscore left in the
    // program name would make a fifth part and shift the date out of third place.
    ASSERT_EQ(parts.size(), 4u) << name;
    EXPECT_EQ(parts[0], "tracery-tests") << "the program name, with '_' turned into '-'";
    EXPECT_EQ(parts[1], std::to_string(getpid()));
    ASSERT_EQ(parts[2].size(), 8u);
    EXPECT_EQ(parts[2].find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(parts[2] == before || parts[2] == after) << parts[2];
    EXPECT_EQ(parts[3].size(), 10u) << "HHmmss.log";
    EXPECT_EQ(parts[3].substr(6), ".log");
}

TEST_F(TraceryTest, LinesCarryLevelSourceAndMessage) {
    // Called directly instead of through a macro, so that the path and line number can be made up
    // and the exact "GameClient.cpp:321" expected.
    LogWarning_("/src/sdk/GameClient.cpp", 321, "value %d of %s", 7, "seven");
    std::string text = ReadAll(tracery::CurrentLogFile());
    EXPECT_NE(text.find("GameClient.cpp:321 value 7 of seven\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WARN"), std::string::npos) << text;
    EXPECT_EQ(text.find("/src/sdk/"), std::string::npos) << "only the file's own name";
}

// Levels count as the log_level setting does: 0 trace .. 4 error; a message
// is written when its level is at least the set one.
TEST_F(TraceryTest, LevelFiltering) {
    const char* names[] = {"trace", "debug", "info", "warning", "error"};
    for (int set = 0; set <= 5; ++set) {
        // A folder for each level keeps lines written at the previous setting out of the text that
        // is searched.
        std::string folder = dir_ / ("level" + std::to_string(set));
        SetLogPath_(folder.c_str(), set);
        EXPECT_EQ(GetLogLevel_(), set);
        LOG_TRACE("m-trace");
        LOG_DEBUG("m-debug");
        LOG_INFO("m-info");
        LOG_WARNING("m-warning");
        LOG_ERROR("m-error");
        // At level 5 no file is expected, so the text is left empty and the loop below then
        // expects none of the five messages.
        std::string text = set <= 4 ? ReadAll(tracery::CurrentLogFile()) : "";
        if (set == 5) {
            EXPECT_TRUE(testsupport::FilesBelow(folder).empty()) << "level 5 writes nothing";
        }
        for (int level = 0; level <= 4; ++level) {
            bool written = text.find(std::string("m-") + names[level]) != std::string::npos;
            // Checks both directions: with 3 set, warning (3) and error (4) must be there and
            // trace, debug and info must not.
            EXPECT_EQ(written, level >= set) << "set level " << set << ", message " << names[level];
        }
    }
}

TEST_F(TraceryTest, SetLogLevelChangesTheFilterLater) {
    SetLogLevel_(4);
    EXPECT_EQ(GetLogLevel_(), 4);
    LOG_TRACE("hidden-trace");
    LOG_ERROR("shown-error");
    // The level is lowered with the same folder in use, and one file is read for all three
    // messages, so the change has to act on logging already under way.
    SetLogLevel_(0);
    LOG_TRACE("shown-trace");
    std::string text = ReadAll(tracery::CurrentLogFile());
    EXPECT_EQ(text.find("hidden-trace"), std::string::npos);
    EXPECT_NE(text.find("shown-error"), std::string::npos);
    EXPECT_NE(text.find("shown-trace"), std::string::npos);
}

TEST_F(TraceryTest, NothingIsWrittenWithoutAFolder) {
    // The level stays 0 and the message is an error, so only the missing folder can keep it from
    // being written. Empty and null must act alike.
    SetLogPath_("", 0);
    LOG_ERROR("nowhere");
    EXPECT_EQ(tracery::CurrentLogFile(), "");
    SetLogPath_(nullptr, 0);
    LOG_ERROR("nowhere");
    EXPECT_EQ(tracery::CurrentLogFile(), "");
    // This is the folder SetUp chose; that it is still empty shows that choosing a folder creates
    // no file by itself.
    EXPECT_TRUE(testsupport::FilesBelow(dir_.path()).empty());
}

TEST_F(TraceryTest, WindowsStyleFolderIsCreatedWithSlashes) {
    // What KQ_CreatSdkClass passes: the program folder followed by "log\".
    std::string folder = dir_.path() + "/app\\log\\";
    SetLogPath_(folder.c_str(), 0);
    LOG_TRACE("in the log folder");
    std::string file = tracery::CurrentLogFile();
    // Backslashes become slashes and the one at the end leaves no empty folder name: "/app\log\"
    // ends up as "/app/log".
    EXPECT_EQ(file.substr(0, file.rfind('/')), dir_.path() + "/app/log");
    EXPECT_NE(ReadAll(file).find("in the log folder"), std::string::npos);
}

TEST_F(TraceryTest, SecretsNeverReachTheFile) {
    // The key stands in the format string and the secret arrives as an argument, so masking has to
    // work on the finished message; the format alone would show only "%s".
    LOG_INFO("ua->bs: {\"token\":\"%s\",\"user\":\"bob\"}", "S3CRET-1");
    LOG_INFO("form user_token=%s&sn=ABC", "S3CRET-2");
    LOG_ERROR("sdp {\\\"turn_password\\\":\\\"%s\\\"}", "S3CRET-3");
    LOG_DEBUG("share_token = %s", "S3CRET-4");
    LogTrace_(__FILE__, __LINE__, "password=%s", "S3CRET-5");
    std::string text = ReadAll(tracery::CurrentLogFile());
    EXPECT_EQ(text.find("S3CRET"), std::string::npos) << text;
    // Harmless neighbours must survive, which also proves that the file was written and read at
    // all.
    EXPECT_NE(text.find("\"user\":\"bob\""), std::string::npos);
    EXPECT_NE(text.find("sn=ABC"), std::string::npos);
}

// A trace-level run of what is logged around a game start: the start
// parameters with the game machine's key, the link's offer as sent and as
// carried again inside another message. Neither the link's password nor the
// key is in the file; the rest of the offer is.
TEST_F(TraceryTest, LinkPasswordAndGameKeyNeverReachTheFile) {
    // The offer comes from the real SDP builder, so a change in how it writes the password line is
    // tested against the masking too.
    streamlink::sdp::Description offer;
    offer.type = "offer";
    offer.sessionId = 7;
    offer.address = "127.0.0.1";
    offer.port = 40001;
    offer.ufrag = streamlink::sdp::RandomIceText(8);
    offer.pwd = streamlink::sdp::RandomIceText(24);
    offer.setup = "passive";
    const std::string offerJson = streamlink::sdp::BuildDescription(offer);
    // Makes sure the password really is in the text about to be logged; otherwise its absence from
    // the file would prove nothing.
    ASSERT_NE(std::string::npos, offerJson.find("a=ice-pwd:" + offer.pwd));
    const std::string key = "GK-7f3a9c51";
    const std::string params = "{\"bs_sc_id\":\"1\",\"gl_key\":\"" + key +
                               "\",\"message_server\":{\"url\":\"ws://127.0.0.1:2\",\"token\":\"t\"},\"turns\":[]}";
    // The key also travels as the "to" of signalling messages; that is no
    // name the layer can know, so here it is another id.
    const std::string sent = "{\"id\":\"rtc_sdp\",\"from\":\"SN1\",\"to\":\"GK1\",\"body\":" + offerJson + "}";
    // Escapes the message once more, as if it were carried in a JSON string. The two characters \r
    // of the offer become the three characters \\r, which is why the last two checks differ in
    // their number of backslashes.
    std::string escaped;
    for (char c : sent) {
        if (c == '"' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }

    LOG_TRACE("RecvMsg:%s", params.c_str());
    LOG_INFO("ua->gs: Send Offer:%s", sent.c_str());
    LOG_TRACE("RecvMsg: {\"id\":\"relay\",\"msg\":\"%s\"}", escaped.c_str());
    LOG_DEBUG("play gl_key=%s&sn=SN1", key.c_str());

    const std::string text = ReadAll(tracery::CurrentLogFile());
    EXPECT_EQ(std::string::npos, text.find(offer.pwd)) << text;
    EXPECT_EQ(std::string::npos, text.find(key)) << text;
    // The fragment before the password and the setup line behind it must both remain, so the mask
    // may not run past the escaped line end.
    EXPECT_NE(std::string::npos, text.find("a=ice-ufrag:" + offer.ufrag + "\\r\\na=ice-pwd:***\\r\\na=setup:passive")) << text;
    EXPECT_NE(std::string::npos, text.find("a=ice-pwd:***\\\\r\\\\na=setup:passive")) << text;
}

TEST_F(TraceryTest, LongAndChineseMessagesAreWrittenWhole) {
    std::string big(200000, 'x');
    // The marker behind the 200000 characters shows that the tail was kept; a formatting buffer of
    // fixed size would lose it.
    LOG_INFO("%s|end", big.c_str());
    LOG_TRACE(">>>>>>>>>>>>>>>>>>>>>> 启动程序 <<<<<<<<<<<<<<<<<<<<<<<<<");
    std::string text = ReadAll(tracery::CurrentLogFile());
    EXPECT_NE(text.find(big + "|end\n"), std::string::npos);
    EXPECT_NE(text.find(">>>>>>>>>>>>>>>>>>>>>> 启动程序 <<<<<<<<<<<<<<<<<<<<<<<<<\n"), std::string::npos);
}

TEST_F(TraceryTest, OutsideTextWithControlCharactersStaysOneLine) {
    // A back-end text can carry line breaks and terminal codes: it must never
    // write a line of its own, nor colour or move the reader's terminal.
    LOG_ERROR("reply: %s|end", "ok\n2026-01-01 00:00:00.000 [ERROR] forged\r\x1b[31m\tred\x7f");
    const std::vector<std::string> lines = Split(ReadAll(tracery::CurrentLogFile()), '\n');
    // A raw line feed would split the message and give two lines here.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("reply: ok\\n2026-01-01 00:00:00.000 [ERROR] forged\\r\\x1b[31m\tred\\x7f|end"),
              std::string::npos)
        << lines[0];
    // The length is given because a plain literal would end at the zero byte and never test it.
    EXPECT_EQ(tracery::EscapeControls(std::string("a\0b", 3)), "a\\x00b");
    // The last two bytes are the start of an unfinished three-byte character; they must be passed
    // on as they are.
    EXPECT_EQ(tracery::EscapeControls("中文 \xE4\xB8"), "中文 \xE4\xB8") << "bytes of text are left alone";
}

namespace {
// Global because the clock is handed over as a plain function, which can carry no state of its
// own.
std::atomic<long long> g_nowMs{5000};
long long ManualNowMs() { return g_nowMs.load(); }
}  // namespace

TEST_F(TraceryTest, AWarningOrErrorRepeatedInALoopIsWrittenAFewTimesASecondWithACount) {
    // With the clock standing still, all the loops below fall into the same second however slowly
    // the test runs.
    tracery::SetMonotonicClockForTests(&ManualNowMs);
    // Reads the file afresh at each call and counts lines, not occurrences.
    const auto countOf = [](const std::string& needle) {
        int count = 0;
        for (const std::string& line : Split(ReadAll(tracery::CurrentLogFile()), '\n')) {
            if (line.find(needle) != std::string::npos) ++count;
        }
        return count;
    };
    // A lambda, so that both loops log from the same source line; writing the macro out twice
    // would make two places with separate counts.
    const auto refuse = [](int i) { LOG_ERROR("bridge call refused %d", i); };  // one place in the source
    for (int i = 0; i < 200; ++i) refuse(i);
    for (int i = 0; i < 30; ++i) LOG_WARNING("another place %d", i);
    for (int i = 0; i < 30; ++i) LOG_INFO("information %d", i);
    EXPECT_EQ(countOf("bridge call refused"), tracery::kRepeatLinesPerSecond);
    EXPECT_EQ(countOf("another place"), tracery::kRepeatLinesPerSecond) << "each place counts alone";
    EXPECT_EQ(countOf("information"), 30) << "information and tracing are never left out";
    // The count of dropped lines is not written while the second lasts; it comes with the next
    // line that gets through.
    EXPECT_EQ(countOf("left out"), 0);

    g_nowMs += 1000;
    for (int i = 0; i < 200; ++i) refuse(i);
    const std::string text = ReadAll(tracery::CurrentLogFile());
    // 200 calls less the 10 written leaves 190, so this text has to change together with
    // kRepeatLinesPerSecond.
    EXPECT_NE(text.find("bridge call refused 0 (190 more such lines left out)\n"), std::string::npos) << text;
    EXPECT_EQ(countOf("bridge call refused"), 2 * tracery::kRepeatLinesPerSecond);
    // Takes the manual clock out for later tests. The test uses only EXPECT, since a failing
    // ASSERT would return before this call.
    tracery::SetMonotonicClockForTests(nullptr);
}

TEST_F(TraceryTest, ThreadsWriteWholeLines) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Logged as information, because repeated warnings from one place would be thinned out
            // and the count of 4 x 200 = 800 could not be reached.
            for (int i = 0; i < 200; ++i) LOG_INFO("thread %d line %d end", t, i);
        });
    }
    for (auto& th : threads) th.join();
    std::vector<std::string> lines = Split(ReadAll(tracery::CurrentLogFile()), '\n');
    int count = 0;
    for (const std::string& line : lines) {
        if (line.find("thread ") == std::string::npos) continue;
        ++count;
        // Lines of two threads mixed together would end in something else or change the count
        // below.
        EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
    }
    EXPECT_EQ(count, 800);
}

// A full file is moved aside under a name with the same four parts (date
// third) and ".<n>" before ".log"; only the kept number of rotated files
// stays, and together with the current file they hold the latest lines in
// order, none of them larger than the limit.
TEST_F(TraceryTest, FullFilesAreRotatedUnderNamesTheCleanUpReads) {
    // files counts the current file as well as the rotated ones. oldestGone tells whether the
    // first lines were dropped together with a rotated file.
    struct Case {
        const char* what;
        unsigned long long maxFileBytes;  // 0: the defaults
        int rotated;
        size_t lineBytes;
        int lines;
        size_t files;
        bool oldestGone;
    };
    // At the defaults 520 lines of 64 KiB come to 32.5 MiB of padding, which must fill two files
    // without losing a line. The small rows write at least 20000 bytes, more than three files of
    // 4096 can hold, so the oldest lines must go.
    const Case cases[] = {
        {"defaults", 0, 0, 64 * 1024, 520, 2, false},
        {"two rotated files kept", 4096, 2, 100, 200, 3, true},
        {"none kept", 4096, 0, 100, 200, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir_ / c.what;
        SetLogPath_(folder.c_str(), 0);
        if (c.maxFileBytes != 0) {
            SetLogFileLimits_(c.maxFileBytes, c.rotated);
        } else {
            // Set explicitly, since limits belong to the process and those of another row would
            // otherwise remain.
            SetLogFileLimits_(tracery::kDefaultMaxFileBytes, tracery::kDefaultRotatedFiles);
        }
        const unsigned long long limit = c.maxFileBytes != 0 ? c.maxFileBytes : tracery::kDefaultMaxFileBytes;
        const std::string pad(c.lineBytes, '.');
        for (int i = 0; i < c.lines; ++i) LOG_INFO("line %06d %s", i, pad.c_str());

        const std::string current = Basename(tracery::CurrentLogFile());
        const std::string stem = current.substr(0, current.size() - 4);
        std::vector<std::string> files = testsupport::FilesBelow(folder);
        ASSERT_EQ(c.files, files.size());
        // Oldest first: the highest number down to ".1", then the current file.
        std::vector<std::string> order;
        // Three files give ".2", ".1" and then the current one; a single file skips the loop. The
        // ASSERT on the file count keeps size() - 1 from wrapping around at zero.
        for (size_t n = files.size() - 1; n >= 1; --n) order.push_back(stem + "." + std::to_string(n) + ".log");
        order.push_back(current);
        std::string all;
        for (const std::string& name : order) {
            ASSERT_NE(files.end(), std::find(files.begin(), files.end(), name)) << name;
            std::vector<std::string> parts = Split(name, '_');
            ASSERT_EQ(4u, parts.size()) << name;
            EXPECT_EQ(Split(current, '_')[2], parts[2]);
            struct stat info {};
            ASSERT_EQ(0, ::stat((folder + "/" + name).c_str(), &info));
            EXPECT_LE(static_cast<unsigned long long>(info.st_size), limit) << name;
            all += ReadAll(folder + "/" + name);
        }
        std::vector<std::string> lines = Split(all, '\n');
        ASSERT_FALSE(lines.empty());
        // The first line still kept: if 70 of 200 lines remain, reading must start at number 130.
        // Counting up from there, a gap or a swapped file shows as a mismatch.
        int expected = c.lines - static_cast<int>(lines.size());
        EXPECT_EQ(c.oldestGone, expected > 0);
        for (const std::string& line : lines) {
            char want[32];
            snprintf(want, sizeof want, "line %06d ", expected++);
            EXPECT_NE(std::string::npos, line.find(want)) << line.substr(0, 80);
        }
    }
}

TEST_F(TraceryTest, ALineLongerThanAFileIsCut) {
    SetLogFileLimits_(4096, 1);
    // Puts something in the file first, so the long line arrives when the file is not empty.
    LOG_INFO("before");
    const std::string big(10000, 'b');
    LOG_INFO("%s", big.c_str());
    const std::string text = ReadAll(tracery::CurrentLogFile());
    EXPECT_LE(text.size(), 4096u);
    // The number is the length of the message before the cut, in the same form as Excerpt writes
    // it.
    EXPECT_NE(std::string::npos, text.find("bbbb... (10000 bytes)\n")) << text.substr(text.size() - 80);
}

// Whatever the umask, the log files (rotated ones too) are the user's only,
// and so are the folders the layer makes for them.
TEST_F(TraceryTest, FilesAndTheFoldersMadeForThemAreTheUsersOnly) {
    // A strict umask could hide a file created with too wide a mode, so it is cleared while the
    // folders and files are made. It applies to the whole process and is put back after the loop.
    const mode_t saved = ::umask(0);
    // Neither "app" nor "log" exists yet, so the layer has to make both levels.
    const std::string folder = dir_ / "app/log";
    SetLogPath_(folder.c_str(), 0);
    SetLogFileLimits_(4096, 1);
    const std::string pad(100, 'p');
    for (int i = 0; i < 100; ++i) LOG_TRACE("line %d %s", i, pad.c_str());
    ::umask(saved);

    auto mode = [](const std::string& path) {
        struct stat info {};
        // A failed stat gives 0, which matches neither expected mode, so a missing file fails the
        // check.
        return ::stat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 0777) : 0u;
    };
    EXPECT_EQ(0700u, mode(dir_ / "app"));
    EXPECT_EQ(0700u, mode(folder));
    const std::vector<std::string> files = testsupport::FilesBelow(folder);
    ASSERT_EQ(2u, files.size()) << "the file and one rotated file";
    for (const std::string& f : files) EXPECT_EQ(0600u, mode(folder + "/" + f)) << f;
}

TEST_F(TraceryTest, ForkedChildLogsIntoItsOwnFile) {
    // Logging before the fork gives the child a copy of a logger already in use, so it has to
    // notice the new process id and open its own file.
    LOG_INFO("parent before fork");
    std::string parentFile = tracery::CurrentLogFile();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        LOG_INFO("child line");
        std::string mine = tracery::CurrentLogFile();
        // _exit leaves without the rest of the test run or the parent's exit handlers in the
        // child. The verdict travels in the exit status, since a gtest failure recorded in the
        // child would not reach the parent.
        _exit(mine != parentFile && mine.find("_" + std::to_string(getpid()) + "_") != std::string::npos ? 0 : 1);
    }
    // Waiting first ensures that the child has finished writing before its file is read.
    EXPECT_EQ(testsupport::WaitChild(pid), 0);
    LOG_INFO("parent after fork");
    EXPECT_EQ(tracery::CurrentLogFile(), parentFile);
    std::string text = ReadAll(parentFile);
    EXPECT_EQ(text.find("child line"), std::string::npos);
    EXPECT_NE(text.find("parent after fork"), std::string::npos);
    // The child's file sits beside the parent's.
    int childFiles = 0;
    for (const std::string& f : testsupport::FilesBelow(dir_.path())) {
        // The underscores on both sides keep the id from matching as part of a longer number.
        if (f.find("_" + std::to_string(pid) + "_") != std::string::npos) {
            ++childFiles;
            EXPECT_NE(ReadAll(dir_ / f).find("child line"), std::string::npos);
        }
    }
    EXPECT_EQ(childFiles, 1);
}

}  // namespace
