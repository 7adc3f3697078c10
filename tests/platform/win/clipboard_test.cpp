// The X11 clipboard between two clipboard objects (two connections, as two
// programs) on the test's X server: text and file lists placed by one are
// read by the other (a file list also when made on request), the other
// hears the change, ownership moves to the last to place, and the
// text/uri-list form round-trips odd paths and refuses what is not a local
// file. Values larger than one X request travel in pieces (INCR) both ways
// with another X program (xclip, installed by scripts/setup): several
// readers at once, a reader that goes away in the middle, an owner whose
// pieces never end, and the cap on what is held (a refusal told in the log
// as a warning; nothing of a refused or cut-off value stays held). An
// owner's late answer to an earlier read is not taken for the next read's.
// The test process runs an X server of its own, so that no other test's
// clipboard owner answers in its place.
#include "clipboard.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Display.h"
#include "Files.h"
#include "PrivateXServer.h"
#include "TempDir.h"
#include "Wait.h"
#include "tracery.h"
#include "xerrortrap.h"

using testsupport::WaitUntil;
using win::Clipboard;

namespace {

const auto* g_server = ::testing::AddGlobalTestEnvironment(new testsupport::PrivateXServer());

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
        b.SetChangeHandler([this] { ++changes; });
        ASSERT_TRUE(a.Open());
        ASSERT_TRUE(b.Open());
    }
    Clipboard a, b;
    std::atomic<int> changes{0};
};

// A text of `size` bytes that shows where a piece went missing or moved.
std::string BigText(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i / 4093 + i) % 26);
    text[size / 2] = '\n';
    return text;
}

bool HaveXclip() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }

// What `xclip -o` reads from the clipboard as UTF8_STRING; false when it
// fails.
struct XclipReader {
    XclipReader() { pipe = ::popen("xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null", "r"); }
    bool Finish(std::string* out) {
        if (pipe == nullptr) return false;
        char buf[1 << 16];
        size_t n;
        while ((n = ::fread(buf, 1, sizeof buf, pipe)) > 0) out->append(buf, n);
        const int status = ::pclose(pipe);
        pipe = nullptr;
        return status == 0;
    }
    ~XclipReader() {
        std::string ignored;
        Finish(&ignored);
    }
    FILE* pipe = nullptr;
};

// `xclip -i` offering a file's bytes as UTF8_STRING, in the foreground,
// until it loses the clipboard or is ended.
struct XclipOwner {
    explicit XclipOwner(const std::string& file) {
        pid = ::fork();
        if (pid == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);  // it tells of every request
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            ::execlp("xclip", "xclip", "-quiet", "-i", "-selection", "clipboard", "-t", "UTF8_STRING", file.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~XclipOwner() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            testsupport::WaitChild(pid);
        }
    }
    pid_t pid = -1;
};

// A reader that asks for the clipboard's text, takes the INCR answer and
// its first piece, and then goes away (its connection and window close)
// without taking the rest. True when it saw an INCR answer and a piece.
bool ReadFirstPieceAndLeave() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    const Atom property = XInternAtom(display, "LEAVING_READER", False);
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    bool sawIncr = false, sawPiece = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sawPiece && std::chrono::steady_clock::now() < end) {
        if (XPending(display) == 0) {
            pollfd fd = {ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (event.type == SelectionNotify && event.xselection.property == property) {
            XGetWindowProperty(display, window, property, 0, 16, False, AnyPropertyType, &type, &format, &items, &after,
                               &data);
            if (data != nullptr) XFree(data);
            if (type != incr) break;
            sawIncr = true;
            XDeleteProperty(display, window, property);  // asks for the first piece
            XFlush(display);
        } else if (sawIncr && event.type == PropertyNotify && event.xproperty.atom == property &&
                   event.xproperty.state == PropertyNewValue) {
            XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                               &data);
            if (data != nullptr) XFree(data);
            sawPiece = type == utf8 && items + after > 0;
        }
    }
    XCloseDisplay(display);  // without deleting the piece: the owner waits for nothing more
    return sawIncr && sawPiece;
}

// The warnings (and errors) logged while it lives.
class WarningLog {
public:
    WarningLog() { SetLogPath_(m_dir.path().c_str(), 3); }
    ~WarningLog() { SetLogPath_("", 0); }
    std::string Text() const {
        const std::string file = tracery::CurrentLogFile();
        return file.empty() ? std::string() : testsupport::ReadFile(file);
    }

private:
    testsupport::TempDir m_dir;
};

// Another program owning the clipboard: its own X connection and thread,
// which hands each event to Handle until the object goes. A subclass starts
// it last in its constructor and stops it first in its destructor.
class OtherOwner {
public:
    virtual ~OtherOwner() = default;
    std::atomic<bool> owns{false};

protected:
    void Start() { m_thread = std::thread([this] { Run(); }); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    virtual void Handle(Display* display, const XEvent& event) = 0;
    // Called on the owner's thread between events and at least every 20 ms.
    virtual void Tick(Display*) {}
    // Tells the requestor where its answer is (None: refused).
    static void Notify(Display* display, const XSelectionRequestEvent& request, Atom property) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = property;
        reply.xselection.time = request.time;
        XSendEvent(display, request.requestor, False, 0, &reply);
        XFlush(display);
    }
    // Answers the request in pieces (INCR): notes where the pieces go and
    // watches that property for the reader taking each.
    void StartPieces(Display* display, const XSelectionRequestEvent& request) {
        m_requestor = request.requestor;
        m_property = request.property;
        m_target = request.target;
        XSelectInput(display, m_requestor, PropertyChangeMask);
        XChangeProperty(display, m_requestor, m_property, XInternAtom(display, "INCR", False), 32, PropModeReplace,
                        nullptr, 0);
        Notify(display, request, m_property);
    }
    // Whether `event` is the reader taking a piece (it deleted the property).
    bool PieceTaken(const XEvent& event) const {
        return event.type == PropertyNotify && event.xproperty.window == m_requestor &&
               event.xproperty.atom == m_property && event.xproperty.state == PropertyDelete;
    }
    // Where the pieces go (the owner's thread only).
    Window m_requestor = 0;
    Atom m_property = 0, m_target = 0;

private:
    void Run() {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) return;
        // A requestor's window that went away is an error of this
        // connection, which would end the process.
        std::unique_ptr<win::XErrorTrap> errors(new win::XErrorTrap(display));
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        owns = XGetSelectionOwner(display, clipboard) == window;
        while (!m_stop) {
            if (XPending(display) == 0) {
                Tick(display);
                pollfd fd = {ConnectionNumber(display), POLLIN, 0};
                ::poll(&fd, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            Handle(display, event);
            Tick(display);
        }
        XCloseDisplay(display);
        errors.reset();  // once the connection is closed
    }
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// An owner that answers in pieces at its own pace: each time the reader
// takes a piece, the next follows after a pause. Without a size it never ends;
// with one, an empty piece ends the value once that much was sent.
class PacedOwner : public OtherOwner {
public:
    PacedOwner(size_t pieceBytes, std::chrono::milliseconds pause, size_t size = 0)
        : m_piece(pieceBytes, 'x'), m_pause(pause), m_size(size) {
        Start();
    }
    ~PacedOwner() override { Stop(); }
    std::atomic<int> pieces{0};

private:
    void Handle(Display* display, const XEvent& event) override {
        if (event.type == SelectionRequest) {
            StartPieces(display, event.xselectionrequest);
        } else if (PieceTaken(event)) {
            if (m_size != 0 && m_sent >= m_size) {
                // The last piece was taken: an empty one ends the value.
                if (!m_ended)
                    XChangeProperty(display, m_requestor, m_property, m_target, 8, PropModeReplace, nullptr, 0);
                XFlush(display);
                m_ended = true;
                return;
            }
            std::this_thread::sleep_for(m_pause);
            const size_t bytes = m_size == 0 ? m_piece.size() : std::min(m_piece.size(), m_size - m_sent);
            XChangeProperty(display, m_requestor, m_property, m_target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(m_piece.data()), static_cast<int>(bytes));
            XFlush(display);
            m_sent += bytes;
            ++pieces;
        }
    }
    const std::string m_piece;
    const std::chrono::milliseconds m_pause;
    const size_t m_size;
    // The owner's thread only.
    size_t m_sent = 0;
    bool m_ended = false;
};

// An owner that answers each target it knows after a pause, with a value
// of that target, and refuses every other. With `beforeTelling`, that runs
// once the value is in the requestor's property and before the requestor is
// told where it is.
class SlowOwner : public OtherOwner {
public:
    struct Answer {
        const char* target;
        int pauseMs;
        std::string value;
    };
    explicit SlowOwner(std::vector<Answer> answers, std::function<void()> beforeTelling = nullptr)
        : m_answers(std::move(answers)), m_beforeTelling(std::move(beforeTelling)) {
        Start();
    }
    ~SlowOwner() override { Stop(); }

private:
    void Handle(Display* display, const XEvent& event) override {
        if (event.type != SelectionRequest) return;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        Atom property = None;
        for (const Answer& a : m_answers) {
            if (request.target != XInternAtom(display, a.target, False)) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(a.pauseMs));
            XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(a.value.data()), static_cast<int>(a.value.size()));
            property = request.property;
        }
        if (m_beforeTelling) {
            XSync(display, False);  // the value is in place
            m_beforeTelling();
        }
        Notify(display, request, property);
    }
    const std::vector<Answer> m_answers;
    const std::function<void()> m_beforeTelling;
};

// An owner that answers a read in pieces (INCR) and is slow with the piece
// the reader then asks for: it writes it, into the property of the read that
// asked, only when told (SendLatePiece), however long after.
class LateOwner : public OtherOwner {
public:
    static constexpr const char* kPiece = "a piece of the old value";
    LateOwner() { Start(); }
    ~LateOwner() override { Stop(); }
    // Whether the reader asked for the first piece (deleted the INCR answer).
    std::atomic<bool> asked{false};
    // Has the asked-for piece written and waits until the X server took it
    // (an error when the reader's window is gone); false when it was not.
    bool SendLatePiece() {
        m_send = true;
        return WaitUntil([&] { return m_sent.load(); });
    }

private:
    void Handle(Display* display, const XEvent& event) override {
        if (event.type == SelectionRequest && m_requestor == 0) {
            StartPieces(display, event.xselectionrequest);
        } else if (PieceTaken(event)) {
            asked = true;
        }
    }
    void Tick(Display* display) override {
        if (!m_send || m_sent || !asked) return;
        XChangeProperty(display, m_requestor, m_property, m_target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kPiece), static_cast<int>(std::strlen(kPiece)));
        XSync(display, False);
        m_sent = true;
    }
    std::atomic<bool> m_send{false}, m_sent{false};
};

// The bytes this process holds in large blocks (each mapped on its own).
size_t LargeBlockBytes() { return mallinfo2().hblkhd; }

}  // namespace

TEST_F(ClipboardTest, TextPlacedByOneIsReadByTheOther) {
    const std::string text = "h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87\nline two";
    ASSERT_TRUE(a.SetText(text));
    std::string got;
    ASSERT_TRUE(b.GetText(&got));
    EXPECT_EQ(text, got);
    std::vector<std::string> files;
    EXPECT_FALSE(b.GetFiles(&files));  // text only on offer
    EXPECT_TRUE(WaitUntil([&] { return changes.load() >= 1; }));
}

TEST_F(ClipboardTest, FilesPlacedByOneAreReadByTheOther) {
    const std::vector<std::string> paths = {"/tmp/a b/\xC3\xA4.txt", "/tmp/x%y#z", "/tmp/docs"};
    ASSERT_TRUE(a.SetFiles(paths));
    std::vector<std::string> got;
    ASSERT_TRUE(b.GetFiles(&got));
    EXPECT_EQ(paths, got);
    std::string text;
    EXPECT_FALSE(b.GetText(&text));
}

TEST_F(ClipboardTest, FilesMadeOnRequestAreMadeOnceWhenAskedFor) {
    const std::vector<std::string> paths = {"/tmp/fetched/one.txt", "/tmp/fetched/dir"};
    std::atomic<int> calls{0};
    ASSERT_TRUE(a.SetFilesOnRequest([&](std::vector<std::string>* out) {
        if (++calls == 1) return false;  // the first fetch fails
        *out = paths;
        return true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return changes.load() >= 1; }));
    EXPECT_EQ(0, calls.load());  // nothing is made before a program asks
    std::vector<std::string> got;
    EXPECT_FALSE(b.GetFiles(&got));
    EXPECT_EQ(1, calls.load());
    ASSERT_TRUE(b.GetFiles(&got));
    EXPECT_EQ(paths, got);
    ASSERT_TRUE(b.GetFiles(&got));
    EXPECT_EQ(paths, got);
    EXPECT_EQ(2, calls.load());
    std::string text;
    EXPECT_FALSE(b.GetText(&text));
}

TEST_F(ClipboardTest, TheLastToPlaceOwnsTheClipboard) {
    ASSERT_TRUE(a.SetText("first"));
    ASSERT_TRUE(WaitUntil([&] { return changes.load() >= 1; }));
    const int heard = changes.load();
    ASSERT_TRUE(b.SetText("second"));  // its own placing is no change to hear
    std::string got;
    ASSERT_TRUE(a.GetText(&got));
    EXPECT_EQ("second", got);
    ASSERT_TRUE(b.GetText(&got));
    EXPECT_EQ("second", got);
    EXPECT_EQ(heard, changes.load());
    b.Close();  // the owner goes: nobody owns the clipboard
    EXPECT_FALSE(a.GetText(&got, std::chrono::milliseconds(500)));
}

// A value larger than one X request goes to other programs in pieces: two
// readers at once get it whole, a reader that leaves in the middle holds
// nothing up, and this object reads it whole too.
TEST_F(ClipboardTest, LargeTextIsServedInPiecesToOtherPrograms) {
    ASSERT_TRUE(HaveXclip()) << "xclip is missing: run scripts/setup";
    const std::string text = BigText(16 << 20);
    ASSERT_TRUE(a.SetText(text));
    ASSERT_TRUE(ReadFirstPieceAndLeave());
    {
        XclipReader first, second;  // both ask before either is read
        std::string got1, got2;
        ASSERT_TRUE(first.Finish(&got1));
        ASSERT_TRUE(second.Finish(&got2));
        EXPECT_EQ(text.size(), got1.size());
        EXPECT_TRUE(text == got1);
        EXPECT_EQ(text.size(), got2.size());
        EXPECT_TRUE(text == got2);
    }
    for (Clipboard* reader : {&b, &a}) {  // also the owner reading its own value
        std::string got;
        ASSERT_TRUE(reader->GetText(&got));
        EXPECT_EQ(text.size(), got.size());
        EXPECT_TRUE(text == got);
    }
    std::string got;
    // A value beyond the cap is refused; the one before stays on offer.
    {
        WarningLog log;
        EXPECT_FALSE(a.SetText(std::string(Clipboard::kMaxValueBytes + 1, 'x')));
        EXPECT_NE(std::string::npos, log.Text().find("clipboard value of 67108865 bytes not placed")) << log.Text();
    }
    ASSERT_TRUE(b.GetText(&got));
    EXPECT_TRUE(text == got);
    // Small values still go in one piece, also after a large one.
    ASSERT_TRUE(a.SetText("small"));
    XclipReader small;
    std::string gotSmall;
    ASSERT_TRUE(small.Finish(&gotSmall));
    EXPECT_EQ("small", gotSmall);
}

// A large value that another program offers in pieces is read whole; one
// beyond the cap is refused and the clipboard still reads the next one.
TEST_F(ClipboardTest, LargeTextOfAnotherProgramIsReadWhole) {
    ASSERT_TRUE(HaveXclip()) << "xclip is missing: run scripts/setup";
    testsupport::TempDir dir;
    const struct {
        size_t size;
        bool read;
    } cases[] = {{16 << 20, true}, {Clipboard::kMaxValueBytes + 1, false}, {3 << 20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string text = BigText(c.size);
        const std::string file = dir / "value";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        ASSERT_TRUE(b.SetText("before"));  // so that b hears xclip take it
        const int heard = changes.load();
        XclipOwner owner(file);
        ASSERT_TRUE(WaitUntil([&] { return changes.load() > heard; }));
        std::string got;
        WarningLog log;
        // xclip on a busy X server may pause for seconds between pieces (at
        // load 65 it stopped for 5 s after 32 MiB): what is tried here is
        // the size, not a stall.
        EXPECT_EQ(c.read, a.GetText(&got, std::chrono::seconds(20)));
        // A refusal for the size is told; xclip gives no size ahead.
        EXPECT_EQ(c.read, log.Text().find("clipboard value of more than 67108864 bytes not read") == std::string::npos)
            << log.Text();
        if (c.read) {
            EXPECT_EQ(text.size(), got.size());
            EXPECT_TRUE(text == got);
        }
    }
}

// An owner whose pieces keep coming, each within the read's limit, does
// not hold the reader for good: the read is given up.
TEST_F(ClipboardTest, AReadOfPiecesThatNeverEndIsGivenUp) {
    PacedOwner owner(1, std::chrono::milliseconds(50));
    ASSERT_TRUE(WaitUntil([&] { return owner.owns.load(); }));
    std::string got;
    EXPECT_FALSE(a.GetText(&got, std::chrono::milliseconds(500)));
    EXPECT_GT(owner.pieces.load(), 10);  // pieces came all along
}

// A large value from an owner that sends it at a steady pace is read whole,
// however long that takes past the time a trickle gets (here about 12 s at
// some 3 MiB/s: a busy program on a loaded machine).
TEST_F(ClipboardTest, ALargeValueComingAtASteadyPaceIsReadWhole) {
    const size_t size = 36 << 20;
    PacedOwner owner(128 << 10, std::chrono::milliseconds(40), size);
    ASSERT_TRUE(WaitUntil([&] { return owner.owns.load(); }));
    std::string got;
    ASSERT_TRUE(a.GetText(&got, std::chrono::seconds(5)));
    EXPECT_EQ(size, got.size());
    EXPECT_EQ(std::string::npos, got.find_first_not_of('x'));
}

// A value that comes in pieces and is not read whole (beyond the cap, or
// its owner ended in the middle) leaves none of its pieces held: the
// clipboard lives as long as the session, and 64 MiB held for nothing
// stayed so until a later read of a larger value.
TEST_F(ClipboardTest, AValueNotReadWholeLeavesNothingHeld) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator has a heap of its own, which the C library's counts do not see";
#endif
    ASSERT_TRUE(HaveXclip()) << "xclip is missing: run scripts/setup";
    testsupport::TempDir dir;
    const struct {
        const char* name;
        size_t size;
        bool endOwnerMidway;
    } cases[] = {{"beyond the cap", Clipboard::kMaxValueBytes + 1, false},
                 {"owner ended midway", Clipboard::kMaxValueBytes, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / "value";
        {
            const std::string text = BigText(c.size);
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        ASSERT_TRUE(b.SetText("before"));  // so that b hears xclip take it
        const size_t before = LargeBlockBytes();
        {
            const int heard = changes.load();
            XclipOwner owner(file);
            ASSERT_TRUE(WaitUntil([&] { return changes.load() > heard; }));
            std::string got;
            // A wait between pieces long enough for a loaded xclip: the
            // read must not give up before a good part came.
            std::thread reading([&] { EXPECT_FALSE(a.GetText(&got, std::chrono::seconds(10))); });
            if (c.endOwnerMidway) {
                // Once a good part of the value came.
                const bool part = WaitUntil([&] { return LargeBlockBytes() >= before + (16 << 20); });
                ::kill(owner.pid, SIGKILL);
                EXPECT_TRUE(part);
            }
            reading.join();
        }
        // The read's give-up is carried out on the clipboard thread: a
        // placing, run there after it, waits for it.
        ASSERT_TRUE(a.SetText("after"));
        EXPECT_LT(LargeBlockBytes(), before + (1 << 20)) << "of " << before;
    }
}

// An owner that answers a read late, after the reader gave it up and asked
// for another form: that answer is not the next read's value. (The file
// transfer asks for a list of files, then for text, each for 400 ms.)
TEST_F(ClipboardTest, ALateAnswerToAnEarlierReadIsNotTheNextReadsValue) {
    SlowOwner owner({{"text/uri-list", 700, "file:///etc/hostname\r\n"}, {"UTF8_STRING", 0, "the text"}});
    ASSERT_TRUE(WaitUntil([&] { return owner.owns.load(); }));
    std::vector<std::string> paths;
    EXPECT_FALSE(a.GetFiles(&paths, std::chrono::milliseconds(400)));
    std::string got;
    EXPECT_TRUE(a.GetText(&got, std::chrono::seconds(2)));
    EXPECT_EQ("the text", got);
}

// An owner still sending a piece of a value in pieces after the read that
// asked for it was given up: its piece is not the next read's value, whoever
// answers that read. (Every read asked on the same window and property, so
// the late piece landed where the next answer was read.)
TEST_F(ClipboardTest, APieceOfAReadGivenUpIsNotTheNextReadsValue) {
    LateOwner old;
    ASSERT_TRUE(WaitUntil([&] { return old.owns.load(); }));
    std::string got;
    EXPECT_FALSE(a.GetText(&got, std::chrono::milliseconds(300)));
    ASSERT_TRUE(WaitUntil([&] { return old.asked.load(); }));
    // The new owner's answer is in place when the old owner's piece comes.
    SlowOwner now({{"UTF8_STRING", 0, "the new text"}}, [&] { EXPECT_TRUE(old.SendLatePiece()); });
    ASSERT_TRUE(WaitUntil([&] { return now.owns.load(); }));
    EXPECT_TRUE(a.GetText(&got, std::chrono::seconds(2)));
    EXPECT_EQ("the new text", got);
}

TEST(ClipboardUriList, RoundTripAndRefusals) {
    const std::vector<std::string> paths = {"/a b/c", "/%/\xE4\xB8\xAD", "/x\r\ny"};
    const std::string list = Clipboard::UriList(paths);
    EXPECT_EQ("file:///a%20b/c\r\nfile:///%25/%E4%B8%AD\r\nfile:///x%0D%0Ay\r\n", list);
    EXPECT_EQ(paths, Clipboard::PathsOfUriList(list));
    const std::string odd =
        "# a comment\n"
        "file://localhost/ok\n"
        "file://otherhost/no\n"
        "http://example.invalid/no\n"
        "file:///bad%zz\n"
        "file:///cut%4\n"
        "file:///nul%00x\n"
        "file:///last";
    EXPECT_EQ(std::vector<std::string>({"/ok", "/last"}), Clipboard::PathsOfUriList(odd));
}
