// CFileTransMsgManager: the process-wide clipboard and file-transfer manager.
//
// This is the manager's life cycle only, without the clipboard and transfer
// work (it starts no threads and handles no packets yet): created on first
// request, given a mode and a sink, started, stopped and deleted by
// CGameDispatch. Once deleted, GetInstance answers null for the rest of the
// process, and every caller treats null as "no manager".
#pragma once

#include "filetrans/FileTransCallBackImpl.h"

#include <atomic>
#include <cstdint>
#include <string>

class CFileTransMsgManager {
public:
    // The instance, created on the first call; null once it was deleted.
    static CFileTransMsgManager* GetInstance();

    ~CFileTransMsgManager();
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

    // A received module-9 packet of a session. Dropped for now.
    void clipboard_dataproc(std::string target, uint32_t tag, const uint8_t* data, size_t length);

private:
    CFileTransMsgManager() = default;

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopping{false};
    int m_mode = 0;
    CFileTransCallBackImpl* m_sink = nullptr;
};
