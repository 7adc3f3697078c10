// winkqsdk: the session library's C API.
//
// A host creates one session handle per game session with KQ_CreatSdkClass,
// passes it first to every other KQ_ call and gives it back with
// KQ_DestroySdkClass. Every call but KQ_CreatSdkClass and KQ_GetVersion checks
// the handle first; a null, never created or destroyed handle does nothing and
// returns false / 0 / null.
//
// Texts are NUL-terminated narrow strings in the local code page (CP936).
// Records handed to the host callback live on the caller's stack and are valid
// only during the call.
#pragma once

#include <cstdint>
#include <list>

#if defined(__GNUC__)
#define KQSDK_API __attribute__((visibility("default")))
#else
#define KQSDK_API
#endif

// ---------------------------------------------------------------------------
// Host callback

// Type numbers, record names and layouts below are fixed by the design.
// type: 0 SdkStatusEvent, 1 SdkNetworkInfo, 2 SdkDataBuffer (session);
//       3 T_MouseEvent, 4 T_KeyboardEvent, 5 T_GamePadEvent, 6 T_MousePos,
//       7 T_MouseStyle (game window).
typedef void (*SdkEventCallBack)(int type, void* data, void* user);

enum {
    SDK_EVENT_STATUS = 0,
    SDK_EVENT_NETWORK_INFO = 1,
    SDK_EVENT_DATA = 2,
    SDK_EVENT_MOUSE = 3,
    SDK_EVENT_KEYBOARD = 4,
    SDK_EVENT_GAMEPAD = 5,
    SDK_EVENT_REMOTE_MOUSE_POS = 6,
    SDK_EVENT_REMOTE_MOUSE_STYLE = 7,
};

// Type 0. `text` is CP936; `length` is the size of the text buffer (100), not
// the length of the text. For code 50041 `length` is 8 and the 32-bit monitor
// count follows the text buffer directly, at text + 100.
// A paste of the game machine's files on the desktop raises 50060 while the
// files arrive (its text ends in "[<bytes so far>/<bytes in all>]"; at the
// start and at most four times a second), then 50061 when they all arrived
// or 50062 when the fetch failed. A program that pastes meanwhile is refused
// after at most 3 s and pastes the files once they are there.
// A copy on the desktop that is too large to announce to the game machine
// (text whose announcement would reach 64,000 bytes, about 32,000
// characters; a file list that does not compress below that) raises 50063
// to each session whose game is connected: "[<characters>]" for text,
// variant "[<entries>]" for files. The game machine keeps its old clipboard.
struct SdkStatusEvent {
    int code;
    const char* text;
    int length;
};

// Type 1: connection statistics as a JSON text of `length` bytes.
struct SdkNetworkInfo {
    const char* json;
    int length;
};

// Type 2: bytes of a URL text from the game machine; not NUL-terminated.
struct SdkDataBuffer {
    const void* data;
    int length;
};

// Size of the text buffer of a status event.
#define SDK_STATUS_TEXT_SIZE 100

// ---------------------------------------------------------------------------
// Window and input records

// Record names and layouts below are fixed by the design.
// Type 3.
struct T_MouseEvent {
    int32_t posx;
    int32_t posy;
    int32_t width;
    int32_t height;
    int8_t relativex;
    int8_t relativey;
    uint8_t btn;
    int8_t wheel;
};

// Type 4, and the entries of KQ_SetKeyboardData.
typedef struct stKeyboardEvent {
    uint16_t key;  // Windows virtual-key code
    uint8_t down;  // 1 press, 0 release
} T_KeyboardEvent;

// Type 5.
struct T_GamePadEvent {
    int32_t code;  // 50034 plugged, 50035 unplugged, 50036 state
    uint8_t add;
    uint8_t player;
    uint16_t wButtons;
    uint8_t bLeftTrigger;
    uint8_t bRightTrigger;
    int16_t LX;
    int16_t LY;
    int16_t RX;
    int16_t RY;
};

// The entries of KQ_SetTouchData.
typedef struct stTouchPoint {
    uint8_t high;
    uint8_t low;
    uint16_t x;
    uint16_t y;
} T_TouchPoint;

// Messages a game window takes (KQ_UpdateData kinds 0 to 3).
struct T_VideoFrame {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int32_t width;
    int32_t height;
    int32_t reserved;
    int32_t format;  // 0 I420, 3 NV12
};

struct T_MousePos {  // also host callback type 6
    uint16_t x;      // ten-thousandths of the video area
    uint16_t y;
};

struct T_MouseStyle {  // also host callback type 7
    uint8_t type;      // 2 PNG
    uint8_t hotX;
    uint8_t hotY;
    const uint8_t* data;
    int32_t length;
};

struct T_GamePadMotor {
    uint8_t index;
    uint16_t left;   // not read by the window
    uint16_t right;  // not read by the window
    uint16_t low;
    uint16_t high;
};

// ---------------------------------------------------------------------------
// Exports

extern "C" {

// The export names below are fixed by the design (hosts bind them by name),
// their spellings included.
KQSDK_API void* KQ_CreatSdkClass(int logLevel);
KQSDK_API void KQ_DestroySdkClass(void* handle);
KQSDK_API const char* KQ_GetVersion(void* handle, int kind);

// KQ_SdkInit and KQ_SdkUnInit of one session run one at a time; a call made
// while a KQ_SdkUnInit runs on another thread waits for it, except where that
// KQ_SdkUnInit waits for the caller: in a window's callback (the SDL event
// thread) or in another callback of the session. There KQ_SdkUnInit returns
// true at once (the running one does the work) and KQ_SdkInit returns false,
// changing nothing.
KQSDK_API bool KQ_SdkInit(void* handle, const char* baseUrl, const char* channelId, const char* deviceSerial,
                          const char* token, SdkEventCallBack callback, void* user);
KQSDK_API bool KQ_SdkUnInit(void* handle);

KQSDK_API bool KQ_StartGame(void* handle, const char* startParams, int gamepadCount, SdkEventCallBack callback,
                            void* user);
KQSDK_API bool KQ_TakePlayGame(void* handle, const char* startParams, int gamepadCount, SdkEventCallBack callback,
                               void* user);
KQSDK_API bool KQ_ReconPlayGame(void* handle, const char* startParams, int gamepadCount, SdkEventCallBack callback,
                                void* user);
KQSDK_API bool KQ_HangUpGame(void* handle, const char* hangUpConfig);
KQSDK_API bool KQ_RestartGame(void* handle, const char* saveTime, const char* saveEnable);
KQSDK_API bool KQ_ExitGame(void* handle);

KQSDK_API bool KQ_SetVideoLevel(void* handle, const char* levelConfig);
KQSDK_API bool KQ_SetEncodecFormat(void* handle, int format);
KQSDK_API bool KQ_SetEnableAudioPlay(void* handle, bool enable);
KQSDK_API bool KQ_SetRoomHandle(void* handle, const char* handleConfig);
KQSDK_API bool KQ_SetMouseData(void* handle, int posx, int posy, int width, int height, uint8_t relativex,
                               uint8_t relativey, uint8_t btn, uint8_t wheel);
KQSDK_API bool KQ_SetKeyboardData(void* handle, std::list<T_KeyboardEvent> keys);
KQSDK_API bool KQ_SetTouchData(void* handle, int a, int b, int c, std::list<T_TouchPoint> points);
KQSDK_API bool KQ_SendTextToGs(void* handle, uint8_t type, const char* text, int length);
KQSDK_API bool KQ_GetMonitorNum(void* handle);
KQSDK_API bool KQ_SetMonitorId(void* handle, int monitorId);
KQSDK_API bool KQ_SetMouseMode(void* handle, int mode);
KQSDK_API bool KQ_ManualSave(void* handle, const char* saveConfig, int length);
KQSDK_API bool KQ_SetClipboardStatus(void* handle, const char* config, int length);
KQSDK_API bool KQ_ReleaseClipboard(void* handle);
KQSDK_API bool KQ_SendRunas(void* handle, const char* runPath, int runPathLength, const char* runArgs,
                            int runArgsLength);

// Window calls. `nativeParent` is the host's native window (the X11 window id
// as a pointer). Every call below that takes a `window` but KQ_CloseWin
// accepts either of two values for it:
//   - the handle KQ_CreateWin returned, or
//   - the native host window that handle was created in (`nativeParent`),
//     which then stands for the session's main window in it (or, without
//     one, another of its windows in it).
// A value that is neither (a closed window, another session's, 0) is no
// window: KQ_GetGamePadNum then answers 0. KQ_CloseWin takes the handle
// only.
KQSDK_API void* KQ_CreateWin(void* handle, void* nativeParent, bool isMain, SdkEventCallBack callback, void* user);
KQSDK_API bool KQ_CloseWin(void* handle, void* window, bool isMain);
KQSDK_API bool KQ_UpdateData(void* handle, void* window, int kind, void* data);
KQSDK_API bool KQ_SetWindowBrightness(void* handle, void* window, float brightness);
KQSDK_API int KQ_GetGamePadNum(void* handle, void* window);
KQSDK_API bool KQ_SetWorkMode(void* handle, void* window, int mode);
KQSDK_API bool KQ_SetEnableClipCursor(void* handle, void* window, bool enable);
KQSDK_API bool KQ_SetEnableMouse(void* handle, void* window, bool enable);
KQSDK_API bool KQ_SetEnableKeyboard(void* handle, void* window, bool enable);
KQSDK_API bool KQ_SetEnableGamePad(void* handle, void* window, bool enable);
KQSDK_API bool KQ_SetEnableMousePicture(void* handle, void* window, bool enable);
KQSDK_API bool KQ_GetEnableStatus(void* handle, void* window, int which);
KQSDK_API bool KQ_SetMousePictureStyle(void* handle, void* window, uint8_t type, const uint8_t* picture,
                                       int pictureLength, uint8_t hotX, uint8_t hotY);
KQSDK_API bool KQ_SetEnableHookKeyboard(void* handle, void* window, bool enable);
KQSDK_API bool KQ_SetEnableGamePadMotor(void* handle, void* window, bool enable);

// Drive sharing: local folders served to the game machine as its drives,
// through the local drive-sharing agent and the OpenSSH service. A bad handle
// gets 0 from each.
//
// KQ_UpanServer: install true makes sure the OpenSSH service is installed
// (0 when it already is; otherwise its install script in the program's
// "ssh" folder is run); install false runs the uninstall script. 0 when the
// script was started (its own outcome is not waited for), 1 when there is no
// "ssh" folder, -1 when the service manager cannot be reached, -2 when the
// service cannot be queried.
//
// KQ_LoadUpan: queues the share of drivePath with the agent's JSON text
// (its "config" names the drive on the game machine); a worker of the session
// starts the agent when needed, connects the share and sends the mapping to
// the game machine, and raises status events on the way. 0 when queued;
// -1 when the session is not logged in, -2 while a game stop is pending,
// -3 before the game's link is connected, -4 without the message server.
//
// KQ_UnLoadUpan: drops queued loads of drivePath and asks the agent to
// remove its share; once the agent confirms, the game machine is told to
// drop the drive (status events follow). 0 when asked; -1 to -4 as
// KQ_LoadUpan; -5 when json holds no "config".
KQSDK_API int KQ_UpanServer(void* handle, bool install);
KQSDK_API int KQ_LoadUpan(void* handle, const char* drivePath, const char* json);
KQSDK_API int KQ_UnLoadUpan(void* handle, const char* drivePath, const char* json);

}  // extern "C"
