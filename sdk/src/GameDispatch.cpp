/*
 * Keeps the process-wide registry of sessions, so that a raw handle is compared by address with
 * the registered ones before anything is read through it. The first GetInstance call also prepares
 * crash dumps and starts the clipboard manager. Registry changes, lookups and the fan-out of file
 * data share m_mutex, while the clipboard pointer has its own lock. Teardown relies on order:
 * DelClient first, then a wait until the references taken by Acquire are released, then the
 * deletion.
 */
#include "GameDispatch.h"

#include "GameClient.h"
#include "crashdump.h"
#include "filetrans/FileTransMsgManager.h"
#include "tracery.h"
#include "winpath.h"

#include <atomic>
#include <cstring>

namespace {

std::mutex g_instanceMutex;
std::atomic<CGameDispatch*> g_instance{nullptr};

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

}  // namespace

CGameDispatch* CGameDispatch::GetInstance() {
    CGameDispatch* instance = g_instance.load();
    if (instance == nullptr) {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        // Another thread may have built the instance between the first load and the lock; without
        // this second look there could be two.
        instance = g_instance.load();
        if (instance == nullptr) {
            instance = new CGameDispatch();
            g_instance.store(instance);
        }
    }
    return instance;
}

CGameDispatch::CGameDispatch() {
    // Crash dumps go to a folder of this user only, inside the program's log
    // folder: a dump holds the process's memory layout and stack.
    const std::string folder = win::JoinPath(win::JoinPath(win::ProgramFolder(), "log"), "dump");
    const std::string file = win::JoinPath(folder, "mydump.dmp");
    // The limit leaves room for the terminator: 1023 characters fit, 1024 do not, and g_dumpFile
    // then stays empty.
    if (win::PreparePrivateFolder(folder) && file.size() < sizeof g_dumpFile) {
        std::memcpy(g_dumpFile, file.c_str(), file.size() + 1);
    }
    win::SetUnhandledExceptionFilter(DumpExceptionFilter);

    m_pClipboard = CFileTransMsgManager::GetInstance();
    if (m_pClipboard != nullptr) {
        m_pClipboard->SetMode(2);
        // Runs with g_instanceMutex held and g_instance still null, so Start must not call
        // GetInstance on this thread.
        m_pClipboard->Start(this);
    }
    LOG_TRACE("clipboard_init");
}

void CGameDispatch::AddClient(CGameClient* client) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clients.push_back(client);
    LOG_TRACE("add ptr = %p ", static_cast<void*>(client));
}

bool CGameDispatch::DelClient(CGameClient* client) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t before = m_clients.size();
    m_clients.remove(client);
    LOG_TRACE("del ptr = %p ", static_cast<void*>(client));
    // If two threads remove the same handle, the list shrinks for one of them only, and that one
    // gets true.
    return m_clients.size() != before;
}

bool CGameDispatch::IsValid(const void* ptr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CGameClient* p : m_clients) {
        LOG_TRACE("ptr = %p  p = %p ", ptr, static_cast<void*>(p));
        if (static_cast<const void*>(p) == ptr) return true;
    }
    return false;
}

CGameClient* CGameDispatch::Acquire(const void* ptr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CGameClient* p : m_clients) {
        LOG_TRACE("ptr = %p  p = %p ", ptr, static_cast<void*>(p));
        if (static_cast<const void*>(p) == ptr) {
            // Counted under m_mutex, so once DelClient has returned no new reference can appear
            // and the count can only fall.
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
    CFileTransMsgManager* manager;
    {
        std::lock_guard<std::mutex> lock(m_clipboardMutex);
        manager = m_pClipboard;
        // Cleared under the lock so that a second call finds null and the manager is deleted once.
        m_pClipboard = nullptr;
    }
    if (manager == nullptr) return;
    manager->Stop();
    delete manager;
    LOG_TRACE("clipboard_uninit");
}

CFileTransMsgManager* CGameDispatch::ClipboardManager() {
    std::lock_guard<std::mutex> lock(m_clipboardMutex);
    return m_pClipboard;
}

std::string CGameDispatch::GetModulePath() { return win::ProgramFolder(); }

std::string CGameDispatch::DumpFile() { return g_dumpFile; }

int CGameDispatch::FileTransDataCallBack(const uint8_t* data, size_t length, uint32_t tag, std::string target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CGameClient* client : m_clients) {
        // m_mutex is held throughout and is not recursive: a session must not call back into the
        // registry from here.
        if (client != nullptr) client->FileTransDataCallBack(data, length, tag, target);
    }
    return 0;
}
