#include "filetrans/FileTransMsgManager.h"

#include <mutex>

namespace {
std::mutex g_instanceMutex;
CFileTransMsgManager* g_instance = nullptr;
bool g_released = false;
}  // namespace

CFileTransMsgManager* CFileTransMsgManager::GetInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance == nullptr && !g_released) g_instance = new CFileTransMsgManager();
    return g_instance;
}

CFileTransMsgManager* CFileTransMsgManager::Current() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    return g_instance;
}

bool CFileTransMsgManager::Release() {
    CFileTransMsgManager* manager;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        manager = g_instance;
        g_instance = nullptr;
        g_released = true;
    }
    if (manager == nullptr) return false;
    manager->Stop();
    delete manager;
    return true;
}

void CFileTransMsgManager::SetMode(int mode) { m_mode = mode; }

int CFileTransMsgManager::Start(CFileTransCallBackImpl* sink) {
    if (m_started) return 0;
    m_sink = sink;
    m_started = true;
    return 0;
}

int CFileTransMsgManager::Stop() {
    m_started = false;
    return 0;
}
