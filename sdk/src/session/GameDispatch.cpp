#include "GameDispatch.h"

#include "GameClient.h"
#include "GameSDLSingleton.h"
#include "SdkStatus.h"
#include "crashdump.h"
#include "filetrans/FileTransMsgManager.h"
#include "streamlink.h"
#include "tracery.h"
#include "winpath.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>
#include <vector>

namespace {

std::mutex g_dispatchMutex;
std::atomic<CGameDispatch*> g_dispatch{nullptr};
// Set once the process's exit work runs.
std::atomic<bool> g_exitWorkRunning{false};

// The crash-dump file, fixed before the filter is installed: the filter runs
// in a signal handler and may not allocate.
char g_dumpFile[1024] = {0};

void WriteMiniDump(const win::ExceptionInfo* info) {
    int file = win::CreateDumpFile(g_dumpFile);
    if (file < 0) return;
    win::MiniDumpWriteDump(file, info);
    win::CloseDumpFile(file);
}

int DumpExceptionFilter(const win::ExceptionInfo* info) {
    WriteMiniDump(info);
    return win::EXCEPTION_CONTINUE_SEARCH;
}

// How long the process's exit waits for the deletions still under way, and
// for the link set-up to end the step it is in. A deletion waits for its
// session thread, which ends its socket and link.
constexpr std::chrono::seconds kExitJoinTimeout{10};
// How long it waits for the SDL event thread to finish its current pass.
constexpr std::chrono::seconds kExitSdlStopTimeout{5};

void ExitWorkHook() { CGameDispatch::RunExitWork(); }

}  // namespace

CGameDispatch* CGameDispatch::GetInstance() {
    CGameDispatch* instance = g_dispatch.load();
    if (instance == nullptr) {
        std::lock_guard<std::mutex> lock(g_dispatchMutex);
        instance = g_dispatch.load();
        if (instance == nullptr) {
            instance = new CGameDispatch();
            g_dispatch.store(instance);
        }
    }
    return instance;
}

CGameDispatch::CGameDispatch() {
    // Crash dumps go to a folder of this user only, inside the program's log
    // folder: a dump holds the process's memory layout and stack.
    const std::string folder = win::JoinPath(win::JoinPath(win::ProgramFolder(), "log"), "dump");
    const std::string file = win::JoinPath(folder, "mydump.dmp");  // name fixed by the design
    if (win::PreparePrivateFolder(folder) && file.size() < sizeof g_dumpFile) {
        std::memcpy(g_dumpFile, file.c_str(), file.size() + 1);
    }
    win::SetUnhandledExceptionFilter(DumpExceptionFilter);

    CFileTransMsgManager* clipboard = CFileTransMsgManager::GetInstance();
    if (clipboard != nullptr) {
        clipboard->SetMode(2);
        clipboard->Start(this);
    }
    LOG_TRACE("clipboard_init");
}

void CGameDispatch::AddClient(CGameClient* client) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clients.push_back(client);
    LOG_TRACE("add ptr = %p ", static_cast<void*>(client));  // log text fixed by the design
}

bool CGameDispatch::DelClient(CGameClient* client) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t before = m_clients.size();
    m_clients.remove(client);
    LOG_TRACE("del ptr = %p ", static_cast<void*>(client));  // log text fixed by the design
    return m_clients.size() != before;
}

bool CGameDispatch::StartDeleter(std::function<void()> work) {
    // Registered on the first deletion, after the logging the deletions use
    // was set up: the hook runs before that is torn down.
    return StartRegistryThread(ExitSite::FirstDeletion, std::move(work));
}

bool CGameDispatch::StartLinkSetUp(std::function<void()> work) {
    // The set-up loads GStreamer and the libraries under it: the exit work
    // is to run before what they register for the process's end.
    return StartRegistryThread(ExitSite::LinkSetUp, std::move(work));
}

bool CGameDispatch::StartRegistryThread(ExitSite site, std::function<void()> work) {
    RunExitWorkAtExit(site);
    std::list<Deleter> finished;
    bool started;
    {
        std::lock_guard<std::mutex> lock(m_deleterMutex);
        started = StartDeleterLocked(std::move(work), &finished);
    }
    // Joined outside the lock: a finished thread may still be leaving the
    // lock it set its mark under.
    for (Deleter& d : finished) d.thread.join();
    return started;
}

bool CGameDispatch::StartDeleterLocked(std::function<void()> work, std::list<Deleter>* finished) {
    ReapDeleters(finished);
    // Decided under the lock the exit work closes the deletions with: a
    // deletion either is among those it joins or does not start.
    if (m_deletersClosed) return false;
    m_deleters.emplace_back();
    auto it = std::prev(m_deleters.end());
    try {
        it->thread = std::thread([this, it, work = std::move(work)] {
            work();
            {
                std::lock_guard<std::mutex> lock(m_deleterMutex);
                it->done = true;
            }
            m_deleterCv.notify_all();
        });
    } catch (const std::system_error& e) {
        // No thread: nothing would ever mark the entry done.
        m_deleters.erase(it);
        LOG_ERROR("a thread of the handle registry cannot start: %s", e.what());
        return false;
    }
    return true;
}

void CGameDispatch::StartDeleterOutsideCallbacks(std::function<void()> work) {
    HoldUntilDeliveriesEnd(std::move(work), false);
}

void CGameDispatch::HoldUntilDeliveriesEnd(std::function<void()> work, bool exitRunsIt) {
    if (!CCallBackHolder::DeliveringOnThisThread()) {
        StartDeleter(std::move(work));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_heldMutex);
        m_held.push_back(HeldDeletion{std::move(work), std::this_thread::get_id(), exitRunsIt});
    }
    CCallBackHolder::AfterDeliveries([this] { StartHeldDeletions(); });
}

void CGameDispatch::StartHeldDeletions() {
    RunExitWorkAtExit(ExitSite::FirstDeletion);
    std::list<Deleter> finished;
    {
        // Taken and handed to their deletion threads under the lock the exit
        // work closes the deletions with: either the exit work joins those
        // threads, or what is held is still there once it has begun (a
        // session then stays to the process's end; the exit work stops a
        // held clipboard manager itself). Nothing is logged once the exit
        // has begun: it may be tearing the logging down.
        std::lock_guard<std::mutex> lock(m_deleterMutex);
        if (!m_deletersClosed) {
            std::lock_guard<std::mutex> held(m_heldMutex);
            for (auto it = m_held.begin(); it != m_held.end();) {
                auto next = std::next(it);
                if (it->by == std::this_thread::get_id()) {
                    StartDeleterLocked(std::move(it->work), &finished);
                    m_held.erase(it);
                }
                it = next;
            }
        }
    }
    for (Deleter& d : finished) d.thread.join();
}

std::list<std::function<void()>> CGameDispatch::TakeHeldForExit() {
    std::list<std::function<void()>> works;
    std::lock_guard<std::mutex> lock(m_heldMutex);
    for (auto it = m_held.begin(); it != m_held.end();) {
        auto next = std::next(it);
        if (it->exitRunsIt) {
            works.push_back(std::move(it->work));
            m_held.erase(it);
        }
        it = next;
    }
    return works;
}

void CGameDispatch::RunExitWorkAtExit(ExitSite site) {
    static std::once_flag sdlSite, deletionSite, setUpSite;
    std::once_flag& once = site == ExitSite::SdlStart        ? sdlSite
                           : site == ExitSite::FirstDeletion ? deletionSite
                                                             : setUpSite;
    std::call_once(once, [] { std::atexit(ExitWorkHook); });
}

void CGameDispatch::MoveExitWorkFirst() {
    // The work itself runs once, at the first of its entries to be reached.
    if (std::atexit(ExitWorkHook) != 0) LOG_WARNING("process exit: the exit work could not be registered again");
}

void CGameDispatch::RunExitWork() {
    static std::atomic<bool> ran{false};
    if (ran.exchange(true)) return;
    g_exitWorkRunning = true;
    // The link set-up begins no further step: each may take seconds on a
    // loaded machine, and what they load (GStreamer's plugins, the DTLS
    // certificate's crypto library) is torn down after this work. The step
    // under way ends and the set-up's thread with it.
    StopPrepareRtc();
    // Deletions first: they close game windows, which is work for the SDL
    // event thread, and they release the clipboard manager themselves. No
    // deletion (nor set-up) starts once they are closed, so none starts
    // after the join.
    CGameDispatch* instance = g_dispatch.load();
    if (instance != nullptr) {
        std::lock_guard<std::mutex> lock(instance->m_deleterMutex);
        instance->m_deletersClosed = true;
    }
    if (instance != nullptr && !instance->JoinDeleters(kExitJoinTimeout)) {
        LOG_ERROR("process exit: a session deletion or the link set-up is still under way");
    }
    // The clipboard manager's sender thread hands packets to this registry
    // and its clipboard thread talks to the window system.
    if (instance != nullptr) instance->ClipboardUnInit();
    CGameSDLSingleton* sdl = CGameSDLSingleton::Existing();
    if (sdl != nullptr && !sdl->StopEventLoopForExit(kExitSdlStopTimeout)) {
        LOG_ERROR("process exit: the SDL event thread did not end");
    }
}

void CGameDispatch::ReapDeleters(std::list<Deleter>* finished) {
    for (auto it = m_deleters.begin(); it != m_deleters.end();) {
        auto next = std::next(it);
        if (it->done) finished->splice(finished->end(), m_deleters, it);
        it = next;
    }
}

bool CGameDispatch::JoinDeleters(std::chrono::milliseconds timeout) {
    std::list<Deleter> finished;
    bool all;
    {
        std::unique_lock<std::mutex> lock(m_deleterMutex);
        all = m_deleterCv.wait_for(lock, timeout, [this] {
            for (const Deleter& d : m_deleters) {
                if (!d.done) return false;
            }
            return true;
        });
        ReapDeleters(&finished);
    }
    for (Deleter& d : finished) d.thread.join();
    return all;
}

bool CGameDispatch::IsValid(const void* ptr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CGameClient* p : m_clients) {
        LOG_TRACE("ptr = %p  p = %p ", ptr, static_cast<void*>(p));  // log text fixed by the design
        if (static_cast<const void*>(p) == ptr) return true;
    }
    return false;
}

CGameClient* CGameDispatch::Acquire(const void* ptr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CGameClient* p : m_clients) {
        LOG_TRACE("ptr = %p  p = %p ", ptr, static_cast<void*>(p));  // log text fixed by the design
        if (static_cast<const void*>(p) == ptr) {
            p->ApiRefs().fetch_add(1);
            return p;
        }
    }
    return nullptr;
}

void CGameDispatch::Release(CGameClient* client) {
    if (client != nullptr) client->ApiRefs().fetch_sub(1);
}

void CGameDispatch::ClipboardUnInit() {
    if (CFileTransMsgManager::OnOwnThread() && !g_exitWorkRunning) {
        // A host callback of the manager (KQ_ReleaseClipboard from inside a
        // paste's status event, on the thread that fetches the files, or a
        // copy's that was not announced, on the sender thread): the manager's
        // stop joins this thread, and its work goes on in it once the
        // callback returns. The manager is retired now and stopped and
        // deleted by a deletion thread, which waits for that work to end; the
        // process's exit joins that thread. The deletion thread starts when
        // the callbacks return (HoldUntilDeliveriesEnd): a host that calls
        // exit() from the callback after the release never returns from it,
        // and the exit work, which joins the deletion threads, would wait for
        // a deletion that waits for the exiting thread. The exit work stops
        // that manager itself.
        CFileTransMsgManager* manager = CFileTransMsgManager::Retire();
        if (manager == nullptr) return;
        HoldUntilDeliveriesEnd(
            [manager] {
                manager->Stop();
                delete manager;
            },
            true);
        LOG_TRACE("clipboard_uninit");
        return;
    }
    if (CFileTransMsgManager::Release()) LOG_TRACE("clipboard_uninit");
    if (!g_exitWorkRunning) return;
    // The exit work: a manager retired inside a host callback that has not
    // returned (the host exits from it) is stopped here, on the exiting
    // thread when it is the callback's, which never returns to its work.
    for (std::function<void()>& work : TakeHeldForExit()) work();
}

CFileTransMsgManager* CGameDispatch::ClipboardManager() { return CFileTransMsgManager::Current(); }

std::string CGameDispatch::GetModulePath() { return win::ProgramFolder(); }

std::string CGameDispatch::DumpFile() { return g_dumpFile; }

void CGameDispatch::OnPasteProgress(const std::string& target, int state, uint64_t done, uint64_t total) {
    std::vector<CGameClient*> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CGameClient* client : m_clients) {
            if (client == nullptr || target.empty() || client->GameMachineKey() != target) continue;
            client->ApiRefs().fetch_add(1);  // not deleted until Release
            sessions.push_back(client);
        }
    }
    const std::string text = std::to_string(done) + "/" + std::to_string(total);
    // A release of the manager by one of the hosts waits for the whole run.
    CCallBackHolder::DeliveryRun run;
    for (CGameClient* client : sessions) {
        if (state == kPasteFetching) {
            client->RaiseStatus(sdkstatus::kPasteProgress, 0, 0, text.c_str());
        } else {
            client->RaiseStatus(state == kPasteFetched ? sdkstatus::kPasteDone : sdkstatus::kPasteFail);
        }
        Release(client);
    }
}

void CGameDispatch::OnLocalClipboardNotSent(int what, uint64_t count) {
    std::vector<CGameClient*> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CGameClient* client : m_clients) {
            if (client == nullptr || !client->FileTrans().TakesAnnouncements()) continue;
            client->ApiRefs().fetch_add(1);  // not deleted until Release
            sessions.push_back(client);
        }
    }
    const int variant =
        what == kNotSentFiles ? sdkstatus::kClipboardNotSentFiles : sdkstatus::kClipboardNotSentText;
    const int number = static_cast<int>(std::min<uint64_t>(count, INT32_MAX));
    // A release of the manager by one of the hosts waits for the whole run.
    CCallBackHolder::DeliveryRun run;
    for (CGameClient* client : sessions) {
        client->RaiseStatus(sdkstatus::kClipboardNotSent, variant, number);
        Release(client);
    }
}

int CGameDispatch::FileTransDataCallBack(const uint8_t* data, size_t length, uint32_t tag, std::string target) {
    // The manager reads a result of 0 or less as "not sent" (a fetch of a
    // remote file gives up on it), so the result is the number of sessions
    // that put the packet on their link.
    int sent = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CGameClient* client : m_clients) {
        bool put = false;
        if (client != nullptr) client->FileTransDataCallBack(data, length, tag, target, &put);
        if (put) ++sent;
    }
    return sent;
}
