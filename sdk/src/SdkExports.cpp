// The KQ_ exports: every call but KQ_CreatSdkClass and KQ_GetVersion checks
// its handle against the registry first and returns its guard result (false,
// 0 or null) for a null, never created or destroyed handle.

#include "winkqsdk.h"

#include "GameClient.h"
#include "GameDispatch.h"
#include "GameWin.h"
#include "SdkVersion.h"
#include "tracery.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// A session that passed the guard, held for the duration of one call.
class ClientRef {
public:
    explicit ClientRef(void* handle)
        : m_client(handle != nullptr ? CGameDispatch::GetInstance()->Acquire(handle) : nullptr) {}
    ~ClientRef() {
        if (m_client != nullptr) CGameDispatch::GetInstance()->Release(m_client);
    }
    ClientRef(const ClientRef&) = delete;
    ClientRef& operator=(const ClientRef&) = delete;
    explicit operator bool() const { return m_client != nullptr; }
    CGameClient* operator->() const { return m_client; }

private:
    CGameClient* m_client;
};

#define KQ_GUARD(result)             \
    ClientRef client(handle);        \
    if (!client) return result

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Handle life cycle

void* KQ_CreatSdkClass(int logLevel) {  // name fixed by the design
    const std::string modulePath = CGameDispatch::GetInstance()->GetModulePath();
    char folder[1024];
    std::snprintf(folder, sizeof folder, "%slog/", modulePath.c_str());
    SetLogPath_(folder, logLevel);
    CGameClient* client = new CGameClient();
    CGameDispatch::GetInstance()->AddClient(client);
    return client;
}

void KQ_DestroySdkClass(void* handle) {
    if (handle == nullptr) return;
    CGameClient* client = static_cast<CGameClient*>(handle);
    // Only the call that takes the handle out of the registry goes on.
    if (!CGameDispatch::GetInstance()->DelClient(client)) return;
    LOG_TRACE("KQ_DestroySdkClass in %p", handle);
    // From here on no callback of the session reaches the host.
    client->CallBackHolder().SetEnable(false);
    // The deletion does not hold up the caller; the registry keeps its
    // thread and joins it (at the latest when the process exits). Asked from
    // a host callback, it starts when the callback returns (see
    // CGameDispatch::StartDeleterOutsideCallbacks).
    CGameDispatch::GetInstance()->StartDeleterOutsideCallbacks([client] {
        LOG_TRACE("KQ_DestroySdkClass %p", static_cast<void*>(client));
        // A session that was not un-initialised is un-initialised here, so
        // that its thread ends and the session can go (again, should a call
        // that was already under way have initialised it meanwhile).
        while (!client->IsRunFinished() || client->ApiRefs().load() != 0) {
            if (client->IsRunning()) client->SdkUnInit();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        delete client;
        LOG_TRACE("KQ_DestroySdkClass out %d", 0);
    });
}

const char* KQ_GetVersion(void* handle, int kind) {
    if (handle == nullptr) return nullptr;
    if (!CGameDispatch::GetInstance()->IsValid(handle)) return "unkonw";  // wire text fixed by the design
    switch (kind) {
    case 0: return sdkversion::kVersionCode;
    case 1: return sdkversion::kVersionName;
    default: return "unknown";
    }
}

bool KQ_SdkInit(void* handle, const char* baseUrl, const char* channelId, const char* deviceSerial,
                const char* token, SdkEventCallBack callback, void* user) {
    KQ_GUARD(false);
    return client->SdkInit(baseUrl, channelId, deviceSerial, token, callback, user);
}

bool KQ_SdkUnInit(void* handle) {
    KQ_GUARD(false);
    return client->SdkUnInit();
}

bool KQ_ReleaseClipboard(void* handle) {
    KQ_GUARD(false);
    CGameDispatch::GetInstance()->ClipboardUnInit();
    return true;
}

// ---------------------------------------------------------------------------
// Game launch and stop

bool KQ_StartGame(void* handle, const char* startParams, int gamepadCount, SdkEventCallBack callback, void* user) {
    KQ_GUARD(false);
    return client->StartGame(startParams, gamepadCount, callback, user);
}

bool KQ_TakePlayGame(void* handle, const char* startParams, int gamepadCount, SdkEventCallBack callback,
                     void* user) {
    KQ_GUARD(false);
    return client->TakePlayGame(startParams, gamepadCount, callback, user);
}

// Name fixed by the design.
bool KQ_ReconPlayGame(void* handle, const char* startParams, int gamepadCount, SdkEventCallBack callback,
                      void* user) {
    KQ_GUARD(false);
    return client->ReconPlayGame(startParams, gamepadCount, callback, user);
}

bool KQ_HangUpGame(void* handle, const char* hangUpConfig) {
    KQ_GUARD(false);
    return client->HangUpGame(hangUpConfig);
}

bool KQ_RestartGame(void* handle, const char* saveTime, const char* saveEnable) {
    KQ_GUARD(false);
    return client->RestartGame(saveTime, saveEnable);
}

bool KQ_ExitGame(void* handle) {
    KQ_GUARD(false);
    return client->StopGame("ua->gs: User Stop Game");
}

// ---------------------------------------------------------------------------
// In-game commands

bool KQ_SetVideoLevel(void* handle, const char* levelConfig) {
    KQ_GUARD(false);
    return client->SetVideoLevel(levelConfig);
}

bool KQ_SetEncodecFormat(void* handle, int format) {  // name fixed by the design
    KQ_GUARD(false);
    return client->SetEncodecFormat(format);
}

bool KQ_SetEnableAudioPlay(void* handle, bool enable) {
    KQ_GUARD(false);
    return client->SetEnableAudioPlay(enable);
}

bool KQ_SetRoomHandle(void* handle, const char* handleConfig) {
    KQ_GUARD(false);
    return client->SetRoomHandle(handleConfig);
}

bool KQ_SetMouseData(void* handle, int posx, int posy, int width, int height, uint8_t relativex, uint8_t relativey,
                     uint8_t btn, uint8_t wheel) {
    KQ_GUARD(false);
    return client->SetMouseData(posx, posy, width, height, relativex, relativey, btn, wheel);
}

bool KQ_SetKeyboardData(void* handle, std::list<T_KeyboardEvent> keys) {
    // The list is the callee's: it is destroyed on every path.
    KQ_GUARD(false);
    return client->SetKeyboardData(std::move(keys));
}

bool KQ_SetTouchData(void* handle, int a, int b, int c, std::list<T_TouchPoint> points) {
    KQ_GUARD(false);
    return client->SetTouchData(a, b, c, points);
}

bool KQ_SendTextToGs(void* handle, uint8_t type, const char* text, int length) {  // name fixed by the design
    KQ_GUARD(false);
    return client->SendTextToGs(type, text, length);
}

bool KQ_GetMonitorNum(void* handle) {
    KQ_GUARD(false);
    return client->GetMonitorNum();
}

bool KQ_SetMonitorId(void* handle, int monitorId) {
    KQ_GUARD(false);
    return client->SetMonitorId(monitorId);
}

bool KQ_SetMouseMode(void* handle, int mode) {
    KQ_GUARD(false);
    return client->SetMouseMode(mode);
}

bool KQ_ManualSave(void* handle, const char* saveConfig, int length) {
    (void)length;
    KQ_GUARD(false);
    return client->ManualSave(saveConfig);
}

bool KQ_SetClipboardStatus(void* handle, const char* config, int length) {
    (void)length;
    KQ_GUARD(false);
    return client->SetClipboardStatus(config);
}

// Name fixed by the design.
bool KQ_SendRunas(void* handle, const char* runPath, int runPathLength, const char* runArgs, int runArgsLength) {
    (void)runPathLength;
    (void)runArgsLength;
    KQ_GUARD(false);
    return client->SendRunas(runPath, runArgs);
}

// ---------------------------------------------------------------------------
// Windows

void* KQ_CreateWin(void* handle, void* nativeParent, bool isMain, SdkEventCallBack callback, void* user) {
    KQ_GUARD(nullptr);
    return client->CreateWin(nativeParent, isMain, callback, user);
}

bool KQ_CloseWin(void* handle, void* window, bool isMain) {
    KQ_GUARD(false);
    return client->CloseWin(window, isMain);
}

// A window of the session, held for one pass-through call: the handle's guard
// result for a bad handle, the "no window" result without a window.
#define KQ_WINDOW(guard, noWindow)                            \
    KQ_GUARD(guard);                                          \
    std::shared_ptr<CGameWin> win = client->FindWin(window); \
    if (!win) return noWindow

bool KQ_UpdateData(void* handle, void* window, int kind, void* data) {
    KQ_WINDOW(false, true);
    win->OnMessage(kind, data);
    return true;
}

bool KQ_SetWindowBrightness(void* handle, void* window, float brightness) {
    KQ_WINDOW(false, true);
    win->setWindowBrightness(brightness);
    return true;
}

int KQ_GetGamePadNum(void* handle, void* window) {
    KQ_WINDOW(0, 0);
    return win->GetGamePadNum();
}

bool KQ_SetWorkMode(void* handle, void* window, int mode) {
    KQ_WINDOW(false, false);
    return win->setWorkMode(mode);
}

bool KQ_SetEnableClipCursor(void* handle, void* window, bool enable) {
    KQ_WINDOW(false, false);
    return win->setEnableClipCursor(enable);
}

bool KQ_SetEnableMouse(void* handle, void* window, bool enable) {
    KQ_WINDOW(false, false);
    return win->setEnableMouse(enable);
}

bool KQ_SetEnableKeyboard(void* handle, void* window, bool enable) {
    KQ_WINDOW(false, false);
    return win->setEnableKeyboard(enable);
}

bool KQ_SetEnableGamePad(void* handle, void* window, bool enable) {
    KQ_WINDOW(false, false);
    return win->setEnableGamePad(enable);
}

bool KQ_SetEnableMousePicture(void* handle, void* window, bool enable) {
    KQ_WINDOW(false, false);
    return win->setEnableMousePicture(enable);
}

bool KQ_GetEnableStatus(void* handle, void* window, int which) {
    // Without a window: true.
    KQ_WINDOW(false, true);
    return win->getEnableStatus(which);
}

bool KQ_SetMousePictureStyle(void* handle, void* window, uint8_t type, const uint8_t* picture, int pictureLength,
                             uint8_t hotX, uint8_t hotY) {
    KQ_WINDOW(false, false);
    return win->setMousePictureStyle(type, picture, pictureLength, hotX, hotY);
}

bool KQ_SetEnableHookKeyboard(void* handle, void* window, bool enable) {
    KQ_WINDOW(false, false);
    return win->setEnableHookKeyboard(enable);
}

bool KQ_SetEnableGamePadMotor(void* handle, void* window, bool enable) {
    KQ_WINDOW(false, false);
    return win->setEnableGamePadMotor(enable);
}

// ---------------------------------------------------------------------------
// Drive sharing (a bad handle gets the guard result 0)

int KQ_UpanServer(void* handle, bool install) {  // name fixed by the design
    KQ_GUARD(0);
    return client->UpanServer(install);
}

int KQ_LoadUpan(void* handle, const char* drivePath, const char* json) {  // name fixed by the design
    KQ_GUARD(0);
    return client->LoadUpan(drivePath, json);
}

int KQ_UnLoadUpan(void* handle, const char* drivePath, const char* json) {  // name fixed by the design
    KQ_GUARD(0);
    return client->UnLoadUpan(drivePath, json);
}

}  // extern "C"
