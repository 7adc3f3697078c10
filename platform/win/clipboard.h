// The clipboard.
//
// Stands in for the Windows clipboard as the clipboard manager uses it:
// placing text or a list of files, reading what another program placed, and
// hearing that the clipboard changed (AddClipboardFormatListener).
//
// On Linux this is the X11 CLIPBOARD selection of the X server that DISPLAY
// names. Text travels as UTF8_STRING (UTF-8), files as text/uri-list
// (file:// URIs, one per line, CRLF-separated, bytes outside the unreserved
// set percent-encoded); TARGETS lists what the owner offers. Each object has
// a connection and a hidden window of its own and one thread that makes
// every X call on that connection; the public calls hand their work to that
// thread and wait for it. Placing takes the selection and keeps serving it
// until another program takes it or the object is closed. A value larger
// than one X request goes in pieces (INCR), both ways, to several programs
// at once; a program that goes away or takes no piece for 5 s is dropped.
// Each read asks on a window of its own, so that pieces an owner still sends
// for a read given up never land in a later read's value.
// Values of more than kMaxValueBytes are neither placed, served nor read
// (a warning in the log names the size), so that a peer cannot make this
// process hold unbounded memory. The
// thread never waits for anything but the X server: a list of files made on
// request is made on a thread of its own (SetFilesOnRequest).
//
// Threads: any thread may call every operation; the change handler runs on
// the clipboard thread (it must not call this object's operations that wait
// for that thread, i.e. anything but nothing: hand the work elsewhere).
// Close (and the destructor) join the thread; no handler runs after it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace win {

class Clipboard {
public:
    static constexpr size_t kMaxValueBytes = 64 << 20;

    Clipboard();
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // Connects and starts the clipboard thread; false without an X display.
    bool Open();
    void Close();

    // Called on the clipboard thread whenever another client takes the
    // clipboard. Set before Open.
    void SetChangeHandler(std::function<void()> handler);

    // Takes the clipboard with text (UTF-8).
    bool SetText(const std::string& utf8);
    // Takes the clipboard with a list of files (absolute paths).
    bool SetFiles(const std::vector<std::string>& paths);
    // Takes the clipboard with a list of files made when a program first asks
    // for it: the provider runs on a thread of its own (it may take long: it
    // fetches files) and gives the paths, which then answer that request,
    // the ones that came meanwhile and every later one. The clipboard keeps
    // serving every other request while it runs. A request that has waited
    // kFilesWaitMs for it is refused (no value), before desktop programs
    // give up by themselves (about 5 s), so that they can ask again; when
    // the provider fails, the waiting requests are refused and the next
    // request starts it again. Taking the clipboard anew, losing it, or
    // Close drops what the provider gives; Close waits for it: it must end
    // soon once its owner is stopping.
    // The clipboard stops offering the list when it is taken anew (by this
    // object or another program) or closed: `released` (optional) is then
    // called once, on the clipboard thread (quick, no call of this object),
    // so that a provider still running can stop and what it made can go. A
    // request for the new value does not wait for a provider of an old one
    // to end: it waits for its own, which starts once the old one returned.
    bool SetFilesOnRequest(std::function<bool(std::vector<std::string>*)> provider,
                           std::function<void()> released = nullptr);
    static constexpr int kFilesWaitMs = 3000;

    // Reads the clipboard's text from its owner; false when there is no
    // owner, it offers no text, or no answer came within the limit. A value
    // in pieces is read as long as each piece comes within the limit, for
    // at most 10 s (or the limit when longer).
    bool GetText(std::string* utf8, std::chrono::milliseconds limit = std::chrono::seconds(2));
    // Reads the clipboard's list of files (local file:// URIs only; others
    // are left out); false as for GetText or when no file is listed.
    bool GetFiles(std::vector<std::string>* paths, std::chrono::milliseconds limit = std::chrono::seconds(2));

    // The text/uri-list text of the paths, and the paths of such a text.
    static std::string UriList(const std::vector<std::string>& paths);
    static std::vector<std::string> PathsOfUriList(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace win
