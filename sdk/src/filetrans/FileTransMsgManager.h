// CFileTransMsgManager: the process-wide clipboard and file-transfer manager.
//
// This is the manager's life cycle only, without the clipboard and transfer
// work (it starts no threads and handles no packets yet): created on first
// request, given a mode and a sink, started, and released for good. The
// registry (CGameDispatch) creates it with mode 2 and itself as the sink and
// releases it for KQ_ReleaseClipboard and for a session's end. Once
// released, GetInstance and Current answer null for the rest of the process,
// and every caller treats null as "no manager".
//
// The instance pointer is guarded by a process-wide lock, which is never held
// while the manager is stopped or deleted.
#pragma once

#include "filetrans/FileTransCallBackImpl.h"

#include <atomic>

class CFileTransMsgManager {
public:
    // The instance, created on the first call; null once it was released.
    static CFileTransMsgManager* GetInstance();
    // The instance without creating one: null before the first GetInstance
    // and after the release.
    static CFileTransMsgManager* Current();
    // Stops and deletes the instance, for good; false when there was none
    // (never made, or released already).
    static bool Release();

    CFileTransMsgManager(const CFileTransMsgManager&) = delete;
    CFileTransMsgManager& operator=(const CFileTransMsgManager&) = delete;

    void SetMode(int mode);
    int GetMode() const { return m_mode; }
    // 0; nothing happens when already started.
    int Start(CFileTransCallBackImpl* sink);
    // 0.
    int Stop();
    bool IsStarted() const { return m_started; }
    CFileTransCallBackImpl* Sink() const { return m_sink; }

private:
    CFileTransMsgManager() = default;
    ~CFileTransMsgManager() = default;  // by Release only

    std::atomic<bool> m_started{false};
    int m_mode = 0;
    CFileTransCallBackImpl* m_sink = nullptr;
};
