// CGameDispatch: the process-wide handle registry.
//
// Every export validates its session handle here. The registry also creates
// the clipboard and file-transfer manager, releases it, and is the manager's
// packet sink, handing each outgoing packet to every live session (whose
// CFileTransSession decides whether it is meant for it).
// Created on first use, never deleted. Its constructor installs the crash-dump
// filter.
#pragma once

#include "filetrans/FileTransCallBackImpl.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

class CGameClient;
class CFileTransMsgManager;

class CGameDispatch : public CFileTransCallBackImpl {
public:
    static CGameDispatch* GetInstance();

    void AddClient(CGameClient* client);
    // True when the session was registered (and is not any more).
    bool DelClient(CGameClient* client);
    bool IsValid(const void* ptr);
    // IsValid that also counts a call on the session until Release, so that
    // a destroyed session is not deleted under a call that passed its guard.
    CGameClient* Acquire(const void* ptr);
    void Release(CGameClient* client);

    // Stops and deletes the clipboard and file-transfer manager; nothing when
    // it is already gone. Called from a host callback on one of the
    // manager's own threads (a paste's fetch, the sender thread), it retires
    // the manager at once and leaves its stop and deletion to a deletion
    // thread (StartDeleter), which waits for that thread's work to end. That
    // thread starts once the callbacks have returned (held as a session's
    // deletion is, see StartDeleterOutsideCallbacks): a host that exits from
    // the callback instead has the manager stopped by the exit work, on the
    // exiting thread, which the deletion thread would wait for in vain.
    void ClipboardUnInit();
    // The manager, or null once released.
    CFileTransMsgManager* ClipboardManager();

    // The folder of the host's executable with its trailing separator; empty
    // when unknown.
    std::string GetModulePath();
    // The file a crash dump is written to (empty when none can be written).
    static std::string DumpFile();

    // The manager's sink: hands the packet to every session; the number of
    // sessions that put it on their link (0: nobody sent it).
    int FileTransDataCallBack(const uint8_t* data, size_t length, uint32_t tag, std::string target) override;
    // Raises the paste's progress (50060 to 50062) to the host of each
    // session whose game machine is `target`, outside the registry's lock.
    void OnPasteProgress(const std::string& target, int state, uint64_t done, uint64_t total) override;
    // Raises 50063 to the host of each session whose game machine the
    // desktop's copy was for (every session an announcement reaches now),
    // outside the registry's lock.
    void OnLocalClipboardNotSent(int what, uint64_t count) override;

    // Deletes a destroyed session (already out of the registry, its callback
    // switched off) by `work` on a deletion thread (StartDeleter). Asked
    // from inside a host callback, whose thread the deletion may wait for
    // (the session thread's end, a session reference that an export or the
    // clipboard's raising of its statuses holds while the host runs), the
    // deletion thread starts once the outermost callback of the thread has
    // returned. A host that exits from that callback instead never returns
    // from it, and the process's exit, which joins the deletion threads,
    // would wait for a deletion that waits for the exiting thread: the
    // session then stays as it is to the process's end, as a session the
    // host never destroyed does.
    void StartDeleterOutsideCallbacks(std::function<void()> work);

    // Runs `work` (the deletion of a destroyed session) on a thread of its
    // own, which the registry keeps joinable: finished ones are joined when
    // the next one starts, and the process-exit hook joins what is left, so
    // no deletion runs on into the process's exit. Once the exit work has
    // begun, nothing starts: false, and `work` is dropped (what it would
    // delete stays to the process's end).
    bool StartDeleter(std::function<void()> work);
    // Waits until every deletion (and link set-up, StartLinkSetUp) started
    // so far has finished and joins its thread; false when some still run
    // after `timeout`.
    bool JoinDeleters(std::chrono::milliseconds timeout);
    // Runs `work`, the streaming link's one-time set-up of the process
    // (which touches no session), on a thread of its own kept with the
    // deletions' threads: a session's deletion never waits for it. The
    // process's exit work asks the set-up to begin no further step
    // (StopPrepareRtc) and joins its thread with the deletions'. False, and
    // `work` dropped, once the exit work has begun or when no thread can be
    // had.
    bool StartLinkSetUp(std::function<void()> work);

    // Has the library's exit work run when the process exits: the link
    // set-up is asked to stop, the deletions (and that set-up) still under
    // way are joined, the clipboard manager is released (its
    // threads joined) and the SDL event thread is stopped and joined, in that
    // order, before the libraries' and the program's own destructors run.
    // The work runs once; each `site` registers it at most once. Exit work
    // registered later runs earlier, so the sites are the moments after which
    // libraries that the threads use may have registered theirs: the SDL
    // event thread's start (SDL and the window system), the first deletion
    // and the first link set-up.
    enum class ExitSite { SdlStart, FirstDeletion, LinkSetUp };
    static void RunExitWorkAtExit(ExitSite site);
    // Registers the exit work once more, so that it runs before every exit
    // handler registered so far. For the moments after which the GL driver
    // may have added handlers of its own while the event thread goes on
    // drawing: a renderer's creation and the first draw of each new texture
    // (the software driver compiles its shaders then, and the compiler and
    // its work queues register their teardown at the first use). Each call
    // adds an entry to the C library's exit list: call it a bounded number
    // of times (per renderer, per texture), never per frame.
    static void MoveExitWorkFirst();
    // The exit work itself (what the hook runs; once per process).
    static void RunExitWork();

    CGameDispatch(const CGameDispatch&) = delete;
    CGameDispatch& operator=(const CGameDispatch&) = delete;

private:
    CGameDispatch();
    ~CGameDispatch() override = default;

    struct Deleter {
        std::thread thread;
        bool done = false;  // under m_deleterMutex
    };
    // Joins the threads of the finished deletions; m_deleterMutex held.
    void ReapDeleters(std::list<Deleter>* finished);
    // StartDeleter with m_deleterMutex held; the finished deletions' threads
    // are handed out to be joined once it is released.
    // A thread of the registry's (a deletion or the link set-up), with the
    // exit work registered at `site` first.
    bool StartRegistryThread(ExitSite site, std::function<void()> work);
    bool StartDeleterLocked(std::function<void()> work, std::list<Deleter>* finished);

    // A deletion asked from inside a host callback that has not returned
    // yet, and the thread that runs that callback; `exitRunsIt` when the
    // process's exit work runs it should the callback never return (the stop
    // of a retired clipboard manager), else it is left to the process's end.
    struct HeldDeletion {
        std::function<void()> work;
        std::thread::id by;
        bool exitRunsIt = false;
    };
    // StartDeleterOutsideCallbacks, for either kind of held deletion.
    void HoldUntilDeliveriesEnd(std::function<void()> work, bool exitRunsIt);
    // Starts the deletion threads of the deletions held for the callbacks of
    // the calling thread, which have all returned.
    void StartHeldDeletions();
    // For the exit work: the held deletions it runs itself, taken.
    std::list<std::function<void()>> TakeHeldForExit();

    std::mutex m_mutex;
    std::list<CGameClient*> m_clients;
    std::mutex m_deleterMutex;
    std::condition_variable m_deleterCv;
    std::list<Deleter> m_deleters;
    // Set by the exit work before it joins the deletions: none starts after.
    bool m_deletersClosed = false;  // under m_deleterMutex
    // Deletions held until their callbacks return (see HeldDeletion).
    std::mutex m_heldMutex;
    std::list<HeldDeletion> m_held;
};
