#include "clipboard.h"
#include "childwindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "tracery.h"
#include "xerrortrap.h"

namespace win {

namespace {

bool Unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~' || c == '/';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

struct Clipboard::Impl {
    Display* display = nullptr;
    // X errors on the connection (a requestor window that went away while
    // it was served) are ignored.
    std::unique_ptr<XErrorTrap> errors;
    Window window = 0;
    // Thread only: the window the latest read asked on. Each read asks on a
    // window of its own, made when it starts and destroyed when the next
    // one starts: an owner still sending pieces of a read given up writes
    // them to that read's window (and hears of its end by an error), never
    // where a later read's value comes.
    Window reader = 0;
    Atom clipboard = 0, utf8 = 0, uriList = 0, targets = 0, property = 0, incr = 0;
    // The largest value written in one property change (one X request);
    // larger ones go in pieces of pieceBytes (INCR), small enough that one
    // never holds the thread for long.
    size_t singleBytes = 0, pieceBytes = 0;
    static constexpr size_t kMaxPieceBytes = 256 << 10;
    int fixesEvent = 0;
    bool haveFixes = false;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::function<void()> onChange;

    std::mutex lock;
    std::condition_variable cv;
    std::deque<std::function<void()>> work;  // run on the thread
    bool stop = false;

    // Thread only: what this object offers while it owns the selection.
    bool owner = false;
    // Shared with the transfers in pieces still under way, which finish
    // with the value they started with.
    std::shared_ptr<const std::string> text, uris;
    bool haveText = false, haveUris = false;
    std::function<bool(std::vector<std::string>*)> provider;  // makes uris on the first request
    std::function<void()> released;                           // the offered list's end

    // Thread only: requests for the provider's list that wait for it, and
    // the provider's run on the fetcher thread. offer counts the values this
    // object offered, so that a list made for an earlier one is dropped.
    struct Waiting {
        XSelectionRequestEvent request;
        Atom property;
        std::chrono::steady_clock::time_point until;
    };
    std::vector<Waiting> waiting;
    uint64_t offer = 0;
    bool providing = false;
    std::thread fetcher;  // started and joined on the thread; Close joins the last

    // Thread only: values served in pieces, one per requestor's property.
    // The next piece goes when the requestor deletes the last one; a
    // requestor that goes away or takes nothing for kPieceWait is dropped.
    struct Outgoing {
        Window requestor;
        Atom property;
        Atom target;
        std::shared_ptr<const std::string> value;
        size_t sent;
        std::chrono::steady_clock::time_point until;
    };
    std::vector<Outgoing> outgoing;

    // Thread only: the read under way in pieces (readPieces), for read
    // readPiecesSerial; the value gathered so far is readValue's.
    bool readPieces = false;
    uint64_t readPiecesSerial = 0;
    Atom readTarget = 0;
    std::string readGathered;

    // The one read under way (guarded by lock).
    uint64_t readSerial = 0;
    bool readDone = false;
    bool readOk = false;
    std::string readValue;
    uint64_t readAsked = 0;                              // the serial the thread reads for (0: none)
    Atom readAskedTarget = 0;                            // and the form it asked for
    std::chrono::steady_clock::time_point readProgress;  // the last piece read
    size_t readCame = 0;                                 // bytes of the value read so far

    void Post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> guard(lock);
            work.push_back(std::move(fn));
        }
        const char b = 1;
        (void)!::write(wake[1], &b, 1);
    }

    // Runs fn on the thread and waits for it.
    void Run(const std::function<void()>& fn) {
        bool done = false;
        Post([&] {
            fn();
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] { return done || stop; });
    }

    void Loop() {
        const int xfd = ConnectionNumber(display);
        for (;;) {
            // A lost connection has nothing more to read, and its descriptor
            // would always be ready: only the wake-up is waited for.
            const bool lost = DisplayLost(display);
            while (!lost && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                Handle(event);
            }
            std::deque<std::function<void()>> todo;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (stop) return;
                todo.swap(work);
            }
            for (auto& fn : todo) fn();
            const int waitMs = Earliest(RefuseOverdue(), DropStalled());
            if (!lost) XFlush(display);
            if (!todo.empty() || (!lost && XPending(display) > 0)) continue;
            pollfd fds[2] = {{wake[0], POLLIN, 0}, {xfd, POLLIN, 0}};
            ::poll(fds, lost ? 1 : 2, waitMs);
            if (fds[0].revents & POLLIN) {
                char buf[64];
                (void)!::read(wake[0], buf, sizeof buf);
            }
        }
    }

    void Handle(const XEvent& event) {
        if (event.type == SelectionRequest) {
            Serve(event.xselectionrequest);
        } else if (event.type == SelectionClear) {
            owner = false;
            ++offer;
            RefuseWaiting();
            EndOffer();
        } else if (event.type == SelectionNotify) {
            Received(event.xselection);
        } else if (event.type == PropertyNotify) {
            // This object may read from itself: its reader is then also the
            // requestor of a transfer of its own.
            if (event.xproperty.state == PropertyDelete) {
                SendPiece(event.xproperty.window, event.xproperty.atom);
            } else if (reader != 0 && event.xproperty.window == reader) {
                ReceivedPiece(event.xproperty);
            }
        } else if (event.type == DestroyNotify) {
            DropRequestor(event.xdestroywindow.window);
        } else if (haveFixes && event.type == fixesEvent + XFixesSelectionNotify) {
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (notify.owner != window && onChange) onChange();
        }
    }

    // Tells the requestor where its answer is: property, or None for a
    // refusal.
    void Notify(const XSelectionRequestEvent& request, Atom property) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = property;
        XSendEvent(display, request.requestor, False, 0, &reply);
    }

    // Answers a request with a value of its target, or refuses it (null).
    // A value larger than one property change goes in pieces: the requestor
    // gets INCR with the size, and each time it deletes the property the
    // next piece, then an empty one.
    void Answer(const XSelectionRequestEvent& request, Atom property, const std::shared_ptr<const std::string>& value) {
        if (!value) {
            Notify(request, None);
            return;
        }
        if (value->size() <= singleBytes) {
            XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(value->data()), static_cast<int>(value->size()));
            Notify(request, property);
            return;
        }
        // A new request on the same property replaces an old transfer.
        DropTransfer(request.requestor, property);
        // Deletions of its properties and its end are heard before the
        // first piece can be asked for.
        if (request.requestor != window && request.requestor != reader)
            XSelectInput(display, request.requestor, PropertyChangeMask | StructureNotifyMask);
        const long size = static_cast<long>(value->size());
        XChangeProperty(display, request.requestor, property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        outgoing.push_back(
            {request.requestor, property, request.target, value, 0, std::chrono::steady_clock::now() + kPieceWait});
        Notify(request, property);
    }

    static constexpr std::chrono::milliseconds kPieceWait{5000};
    static constexpr std::chrono::milliseconds kMaxReadTime{10000};
    // A read in pieces goes on past kMaxReadTime while its owner keeps up
    // this pace: a large value from a busy owner is read whole, one that
    // trickles is given up (the size cap ends a fast one that never stops).
    static constexpr size_t kSlowestBytesPerSecond = 1 << 20;

    // The requestor deleted a property: the next piece of a transfer to it,
    // or the empty one that ends it.
    void SendPiece(Window requestor, Atom property) {
        for (size_t i = 0; i < outgoing.size(); ++i) {
            Outgoing& out = outgoing[i];
            if (out.requestor != requestor || out.property != property) continue;
            const size_t n = std::min(pieceBytes, out.value->size() - out.sent);
            XChangeProperty(display, requestor, property, out.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(out.value->data() + out.sent), static_cast<int>(n));
            out.sent += n;
            out.until = std::chrono::steady_clock::now() + kPieceWait;
            if (n == 0) DropTransfer(requestor, property);  // the empty piece went
            return;
        }
    }

    // Stops a transfer; the requestor's events are no longer asked for once
    // no transfer goes to it.
    void DropTransfer(Window requestor, Atom property) {
        outgoing.erase(
            std::remove_if(outgoing.begin(), outgoing.end(),
                           [&](const Outgoing& out) { return out.requestor == requestor && out.property == property; }),
            outgoing.end());
        ForgetRequestorIfIdle(requestor);
    }

    void DropRequestor(Window requestor) {
        outgoing.erase(std::remove_if(outgoing.begin(), outgoing.end(),
                                      [&](const Outgoing& out) { return out.requestor == requestor; }),
                       outgoing.end());
    }

    void ForgetRequestorIfIdle(Window requestor) {
        if (requestor == window || requestor == reader) return;  // its own events stay asked for
        for (const Outgoing& out : outgoing) {
            if (out.requestor == requestor) return;
        }
        XSelectInput(display, requestor, NoEventMask);  // an error if it went away: ignored
    }

    // Drops the transfers whose requestor took nothing for kPieceWait; the
    // milliseconds until the next one's time is up (-1: none).
    int DropStalled() {
        if (outgoing.empty()) return -1;
        const auto now = std::chrono::steady_clock::now();
        std::vector<Window> gone;
        auto next = std::chrono::steady_clock::time_point::max();
        for (const Outgoing& out : outgoing) {
            if (out.until <= now) {
                gone.push_back(out.requestor);
                LOG_WARNING("clipboard transfer of %zu bytes to window 0x%lx stopped at %zu: no piece taken",
                            out.value->size(), out.requestor, out.sent);
            } else {
                next = std::min(next, out.until);
            }
        }
        outgoing.erase(
            std::remove_if(outgoing.begin(), outgoing.end(), [&](const Outgoing& out) { return out.until <= now; }),
            outgoing.end());
        for (Window w : gone) ForgetRequestorIfIdle(w);
        if (outgoing.empty()) return -1;
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
    }

    static int Earliest(int a, int b) {
        if (a < 0) return b;
        if (b < 0) return a;
        return std::min(a, b);
    }

    void RefuseWaiting() {
        for (const Waiting& w : waiting) Answer(w.request, w.property, std::shared_ptr<const std::string>());
        waiting.clear();
    }

    // The value offered so far is no longer offered: its owner hears of it.
    void EndOffer() {
        std::function<void()> ended = std::move(released);
        released = nullptr;
        if (ended) ended();
    }

    // Refuses the requests that waited their time; the milliseconds until
    // the next one's time is up (-1: none waits).
    int RefuseOverdue() {
        if (waiting.empty()) return -1;
        const auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        std::vector<Waiting> still;
        for (const Waiting& w : waiting) {
            if (w.until <= now) {
                Answer(w.request, w.property, std::shared_ptr<const std::string>());
            } else {
                still.push_back(w);
                next = std::min(next, w.until);
            }
        }
        waiting.swap(still);
        if (waiting.empty()) return -1;
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
    }

    // Runs the provider on the fetcher thread unless it runs already; its
    // list comes back to this thread (Provided).
    void StartProvider() {
        if (providing) return;
        if (fetcher.joinable()) fetcher.join();  // the last run, which has posted its list
        providing = true;
        const uint64_t forOffer = offer;
        const std::function<bool(std::vector<std::string>*)> make = provider;
        fetcher = std::thread([this, make, forOffer] {
            std::vector<std::string> paths;
            const bool ok = make(&paths);
            Post([this, ok, forOffer, paths = std::move(paths)] { Provided(forOffer, ok, paths); });
        });
    }

    void Provided(uint64_t forOffer, bool ok, const std::vector<std::string>& paths) {
        providing = false;
        if (forOffer != offer || !owner || !provider) {
            // Made for a value this object no longer offers. The requests
            // waiting now are for the value offered now (a new offer refused
            // the old one's): its own provider runs for them.
            if (!waiting.empty() && owner && provider) {
                StartProvider();
            } else {
                RefuseWaiting();
            }
            return;
        }
        const std::string list = ok ? UriList(paths) : std::string();
        if (list.size() > kMaxValueBytes) {
            LOG_WARNING("file list of %zu bytes not offered on the clipboard: more than %zu", list.size(),
                        kMaxValueBytes);
        }
        if (!ok || paths.empty() || list.size() > kMaxValueBytes) {
            RefuseWaiting();  // the next request asks the provider again
            return;
        }
        uris = std::make_shared<const std::string>(list);
        provider = nullptr;
        for (const Waiting& w : waiting) Answer(w.request, w.property, uris);
        waiting.clear();
    }

    void Serve(const XSelectionRequestEvent& request) {
        const Atom property = request.property != None ? request.property : request.target;
        if (owner && request.selection == clipboard) {
            if (request.target == targets) {
                std::vector<Atom> offered = {targets};
                if (haveText) offered.push_back(utf8);
                if (haveUris) offered.push_back(uriList);
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered.data()),
                                static_cast<int>(offered.size()));
                Notify(request, property);
                return;
            }
            if (request.target == uriList && haveUris && provider) {
                // Answered when the provider has made the list (or refused
                // when that takes too long); a provider that fails is asked
                // again by the next request.
                waiting.push_back(
                    {request, property, std::chrono::steady_clock::now() + std::chrono::milliseconds(kFilesWaitMs)});
                StartProvider();
                return;
            }
            if ((request.target == utf8 && haveText) || (request.target == uriList && haveUris)) {
                Answer(request, property, request.target == utf8 ? text : uris);
                return;
            }
        }
        Notify(request, None);
    }

    // The owner's answer: the value, a refusal, or INCR: then the value
    // comes in pieces (ReceivedPiece), each asked for by deleting the last.
    void Received(const XSelectionEvent& event) {
        if (reader == 0 || event.requestor != reader) return;
        {
            // Only the answer to the read under way: an owner's late answer
            // to a read given up (of another form, or before a newer read
            // asked) is nobody's value.
            std::lock_guard<std::mutex> guard(lock);
            if (readAsked == 0 || readAsked != readSerial || event.target != readAskedTarget) return;
        }
        readPieces = false;
        DropGathered();
        std::string value;
        bool ok = false;
        if (event.property != None) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // Deleted once read whole: for INCR this asks for the first piece.
            if (XGetWindowProperty(display, reader, event.property, 0, kMaxValueBytes / 4 + 1, True, AnyPropertyType,
                                   &type, &format, &items, &after, &data) == Success) {
                if (type == incr) {
                    // The size, when given, is a lower bound of the value's.
                    const unsigned long size = data != nullptr && format == 32 && items >= 1
                                                   ? reinterpret_cast<const unsigned long*>(data)[0]
                                                   : 0;
                    if (data != nullptr) XFree(data);
                    if (size > kMaxValueBytes) {
                        LOG_WARNING("clipboard value of %lu bytes not read: more than %zu", size, kMaxValueBytes);
                    } else {
                        std::lock_guard<std::mutex> guard(lock);
                        readPieces = true;
                        readPiecesSerial = readAsked;
                        readTarget = event.target;
                        readGathered.reserve(size);
                        readProgress = std::chrono::steady_clock::now();
                        return;  // the pieces follow
                    }
                    FinishRead(false, std::string());
                    return;
                }
                if (data != nullptr && format == 8 && after == 0 && items <= kMaxValueBytes && type == event.target) {
                    value.assign(reinterpret_cast<const char*>(data), items);
                    ok = true;
                } else if (after != 0) {
                    LOG_WARNING("clipboard value of more than %zu bytes not read", kMaxValueBytes);
                }
                if (data != nullptr) XFree(data);
            }
        }
        FinishRead(ok, std::move(value));
    }

    // A piece of a value read in pieces; an empty one ends it.
    void ReceivedPiece(const XPropertyEvent& event) {
        if (!readPieces || event.atom != property) return;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const long room = static_cast<long>((kMaxValueBytes - readGathered.size()) / 4 + 1);
        if (XGetWindowProperty(display, reader, property, 0, room, True, AnyPropertyType, &type, &format, &items,
                               &after, &data) != Success) {
            return;  // gone already: a later piece follows
        }
        const bool fits = after == 0 && items <= kMaxValueBytes - readGathered.size();
        const bool good = data != nullptr && format == 8 && type == readTarget;
        if (good && fits) readGathered.append(reinterpret_cast<const char*>(data), items);
        if (data != nullptr) XFree(data);
        if (type == None) return;  // nothing there (deleted in between)
        if (!good || !fits) {
            if (!fits) {
                LOG_WARNING("clipboard value of more than %zu bytes not read (%zu bytes came)", kMaxValueBytes,
                            readGathered.size() + items + after);
            }
            readPieces = false;  // the owner hears nothing more and stops by itself
            DropGathered();
            FinishRead(false, std::string());
            return;
        }
        if (items == 0) {
            readPieces = false;
            std::string value;
            value.swap(readGathered);
            FinishRead(true, std::move(value));
            return;
        }
        std::lock_guard<std::mutex> guard(lock);
        if (readPiecesSerial == readSerial) {
            readProgress = std::chrono::steady_clock::now();
            readCame = readGathered.size();
        }
    }

    // Replaces the window reads ask on with a new one (see reader). A
    // transfer in pieces of this object's own value to the old one ends.
    void NewReader() {
        if (reader != 0) {
            DropRequestor(reader);
            XDestroyWindow(display, reader);
        }
        reader = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        // Pieces come when a value is read in pieces.
        XSelectInput(display, reader, PropertyChangeMask);
    }

    // What a read in pieces gathered goes with its memory: a value cut off
    // or refused (up to the cap) is not held on until the next read.
    void DropGathered() { std::string().swap(readGathered); }

    void FinishRead(bool ok, std::string value) {
        std::lock_guard<std::mutex> guard(lock);
        readDone = true;
        readOk = ok;
        readValue = std::move(value);
        cv.notify_all();
    }

    bool Take(const std::string* newText, const std::string* newUris,
              std::function<bool(std::vector<std::string>*)> newProvider = nullptr,
              std::function<void()> newReleased = nullptr) {
        const size_t size = newText ? newText->size() : newUris ? newUris->size() : 0;
        if (size > kMaxValueBytes) {
            LOG_WARNING("clipboard value of %zu bytes not placed: more than %zu", size, kMaxValueBytes);
            return false;
        }
        bool ok = false;
        Run([&] {
            ++offer;
            RefuseWaiting();
            EndOffer();
            haveText = newText != nullptr;
            haveUris = newUris != nullptr || newProvider != nullptr;
            provider = std::move(newProvider);
            released = std::move(newReleased);
            text = newText ? std::make_shared<const std::string>(*newText) : nullptr;
            uris = newUris ? std::make_shared<const std::string>(*newUris) : nullptr;
            XSetSelectionOwner(display, clipboard, window, CurrentTime);
            owner = XGetSelectionOwner(display, clipboard) == window;
            ok = owner;
        });
        return ok;
    }

    bool Read(Atom target, std::string* out, std::chrono::milliseconds limit) {
        uint64_t serial;
        {
            std::lock_guard<std::mutex> guard(lock);
            serial = ++readSerial;
            readDone = false;
            readProgress = std::chrono::steady_clock::now();
            readCame = 0;
        }
        bool asked = false;
        Run([&] {
            // A read in pieces still under way is given up.
            readPieces = false;
            DropGathered();
            if (XGetSelectionOwner(display, clipboard) == None) return;
            NewReader();
            XConvertSelection(display, clipboard, target, property, reader, CurrentTime);
            {
                std::lock_guard<std::mutex> guard(lock);
                readAsked = serial;
                readAskedTarget = target;
            }
            asked = true;
        });
        if (!asked) return false;
        // The limit counts from the request or the last piece: a large value
        // that keeps coming is read whole, an owner that stops is given up.
        std::unique_lock<std::mutex> guard(lock);
        const auto done = [&] { return (readDone && readSerial == serial) || stop; };
        // An owner that keeps sending small pieces is given up too.
        const auto start = std::chrono::steady_clock::now();
        const auto end = [&] {
            return start + std::max<std::chrono::milliseconds>(limit, kMaxReadTime) +
                   std::chrono::milliseconds(readCame / (kSlowestBytesPerSecond / 1000));
        };
        while (!done()) {
            if (cv.wait_until(guard, std::min(readProgress + limit, end()), done)) break;
            if (std::chrono::steady_clock::now() >= std::min(readProgress + limit, end())) break;
        }
        if (!done()) {
            const size_t came = readCame;
            if (readAsked == serial) readAsked = 0;  // a late answer is taken for nothing
            guard.unlock();
            if (came > 0) {
                LOG_WARNING("clipboard read given up after %lld ms: %zu bytes came, the rest too slowly",
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - start)
                                                       .count()),
                            came);
            }
            Post([this, serial] {
                if (readPiecesSerial == serial) {
                    readPieces = false;
                    DropGathered();
                }
            });
            return false;
        }
        if (!readDone || !readOk) return false;
        *out = std::move(readValue);
        return true;
    }
};

Clipboard::Clipboard() : m_impl(new Impl) {}

Clipboard::~Clipboard() { Close(); }

void Clipboard::SetChangeHandler(std::function<void()> handler) { m_impl->onChange = std::move(handler); }

bool Clipboard::Open() {
    Impl& d = *m_impl;
    if (d.display != nullptr) return true;
    d.display = XOpenDisplay(nullptr);
    if (d.display == nullptr) return false;
    // A lost X server stops this thread's work, not the process.
    KeepProcessOnDisplayLoss(d.display);
    d.errors.reset(new XErrorTrap(d.display));
    if (::pipe2(d.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ForgetDisplay(d.display);
        XCloseDisplay(d.display);
        d.errors.reset();
        d.display = nullptr;
        return false;
    }
    d.window = XCreateSimpleWindow(d.display, DefaultRootWindow(d.display), 0, 0, 1, 1, 0, 0, 0);
    d.clipboard = XInternAtom(d.display, "CLIPBOARD", False);
    d.utf8 = XInternAtom(d.display, "UTF8_STRING", False);
    d.uriList = XInternAtom(d.display, "text/uri-list", False);
    d.targets = XInternAtom(d.display, "TARGETS", False);
    d.property = XInternAtom(d.display, "KQ_CLIPBOARD_VALUE", False);
    d.incr = XInternAtom(d.display, "INCR", False);
    // Room for the request's own fields and the big-request length.
    long units = XExtendedMaxRequestSize(d.display);
    if (units == 0) units = XMaxRequestSize(d.display);
    d.singleBytes = static_cast<size_t>(units) * 4 - 64;
    d.pieceBytes = std::min(d.singleBytes, Impl::kMaxPieceBytes);
    int error = 0;
    d.haveFixes = XFixesQueryExtension(d.display, &d.fixesEvent, &error);
    if (d.haveFixes) XFixesSelectSelectionInput(d.display, d.window, d.clipboard, XFixesSetSelectionOwnerNotifyMask);
    // A round trip: once Open returns the server reports every later change.
    XSync(d.display, False);
    d.stop = false;
    d.thread = std::thread([&d] { d.Loop(); });
    return true;
}

namespace {

// Joins `thread`, unless this is that thread: a host that calls exit() from
// inside a callback of the provider (a paste's progress) closes the
// clipboard on the provider's own thread, whose join would throw and end
// the process by std::terminate. That thread never returns from the exit:
// it is left to end with the process. (An owner that closes the clipboard
// from the provider's thread and then returns to the provider would run on
// past the close: the clipboard manager never does, see ClipboardUnInit.)
void EndThread(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

}  // namespace

void Clipboard::Close() {
    Impl& d = *m_impl;
    if (d.display == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        d.stop = true;
        d.cv.notify_all();
    }
    const char b = 1;
    (void)!::write(d.wake[1], &b, 1);
    EndThread(d.thread);
    // Nothing is offered any more. The provider ends soon once its owner
    // is stopping (or hears of this end); what it posts is dropped with the
    // work below.
    d.EndOffer();
    EndThread(d.fetcher);
    d.waiting.clear();
    d.outgoing.clear();
    d.readPieces = false;
    d.DropGathered();
    d.providing = false;
    // A lost connection is left alone: Xlib would wait on it for good.
    const bool lost = DisplayLost(d.display);
    ForgetDisplay(d.display);
    if (!lost) {
        if (d.reader != 0) XDestroyWindow(d.display, d.reader);
        XDestroyWindow(d.display, d.window);
        XCloseDisplay(d.display);
    }
    d.reader = 0;
    // After the close, whose round trip may still bring errors.
    d.errors.reset();
    d.display = nullptr;
    ::close(d.wake[0]);
    ::close(d.wake[1]);
    d.wake[0] = d.wake[1] = -1;
    d.work.clear();
}

bool Clipboard::SetText(const std::string& utf8) {
    if (m_impl->display == nullptr) return false;
    return m_impl->Take(&utf8, nullptr);
}

bool Clipboard::SetFiles(const std::vector<std::string>& paths) {
    if (m_impl->display == nullptr || paths.empty()) return false;
    const std::string list = UriList(paths);
    return m_impl->Take(nullptr, &list);
}

bool Clipboard::SetFilesOnRequest(std::function<bool(std::vector<std::string>*)> provider,
                                  std::function<void()> released) {
    if (m_impl->display == nullptr || !provider) return false;
    return m_impl->Take(nullptr, nullptr, std::move(provider), std::move(released));
}

bool Clipboard::GetText(std::string* utf8, std::chrono::milliseconds limit) {
    if (m_impl->display == nullptr) return false;
    return m_impl->Read(m_impl->utf8, utf8, limit);
}

bool Clipboard::GetFiles(std::vector<std::string>* paths, std::chrono::milliseconds limit) {
    std::string list;
    if (m_impl->display == nullptr || !m_impl->Read(m_impl->uriList, &list, limit)) return false;
    *paths = PathsOfUriList(list);
    return !paths->empty();
}

std::string Clipboard::UriList(const std::vector<std::string>& paths) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const std::string& path : paths) {
        out += "file://";
        for (unsigned char c : path) {
            if (Unreserved(c)) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        out += "\r\n";
    }
    return out;
}

std::vector<std::string> Clipboard::PathsOfUriList(const std::string& text) {
    std::vector<std::string> paths;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string rest;
        if (line.compare(0, 8, "file:///") == 0) {
            rest = line.substr(7);
        } else if (line.compare(0, 17, "file://localhost/") == 0) {
            rest = line.substr(16);
        } else {
            continue;  // another host or scheme
        }
        std::string path;
        bool ok = true;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] != '%') {
                path += rest[i];
                continue;
            }
            const int hi = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
            const int lo = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                ok = false;
                break;
            }
            const char c = static_cast<char>(hi * 16 + lo);
            if (c == '\0') {
                ok = false;
                break;
            }
            path += c;
            i += 2;
        }
        if (ok && !path.empty()) paths.push_back(path);
    }
    return paths;
}

}  // namespace win
