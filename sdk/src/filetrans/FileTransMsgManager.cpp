#include "filetrans/FileTransMsgManager.h"

#include "tracery.h"

#include <mutex>

namespace {
std::mutex g_instanceMutex;
CFileTransMsgManager* g_instance = nullptr;
bool g_destroyed = false;
}  // namespace

CFileTransMsgManager* CFileTransMsgManager::GetInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance == nullptr && !g_destroyed) g_instance = new CFileTransMsgManager();
    return g_instance;
}

CFileTransMsgManager::~CFileTransMsgManager() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance == this) {
        g_instance = nullptr;
        g_destroyed = true;
    }
}

void CFileTransMsgManager::SetMode(int mode) { m_mode = mode; }

int CFileTransMsgManager::Start(CFileTransCallBackImpl* sink) {
    if (m_started) return 0;
    m_sink = sink;
    m_stopping = false;
    m_started = true;
    return 0;
}

int CFileTransMsgManager::Stop() {
    m_stopping = true;
    m_started = false;
    return 0;
}

void CFileTransMsgManager::clipboard_dataproc(std::string target, uint32_t tag, const uint8_t* data,
                                              size_t length) {
    LOG_TRACE("clipboard packet for %s dropped (%zu bytes): transfers not available yet", target.c_str(),
              length);
}
