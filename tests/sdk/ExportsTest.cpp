// The KQ_ exports' handle guard, the version export and the process-wide
// objects shared by all handles.

#include "GameClient.h"
#include "GameDispatch.h"
#include "GameSshd.h"
#include "RtcClientMap.h"
#include "Wait.h"
#include "filetrans/FileTransMsgManager.h"
#include "tracery.h"
#include "winkqsdk.h"
#include "sshservice.h"
#include "winpath.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct GuardCase {
    const char* name;
    // True when the export gave its guard result (false, 0 or null).
    std::function<bool(void*)> guarded;
};

int g_hostCalls = 0;
void CountingCallBack(int, void*, void*) { ++g_hostCalls; }

std::vector<GuardCase> AllGuardedExports() {
    void* win = reinterpret_cast<void*>(0x1);  // never dereferenced behind a guard
    uint8_t png[4] = {0};
    return {
        {"KQ_SdkInit", [](void* h) { return !KQ_SdkInit(h, "http://127.0.0.1:1", "", "sn", "tok", CountingCallBack, nullptr); }},
        {"KQ_SdkUnInit", [](void* h) { return !KQ_SdkUnInit(h); }},
        {"KQ_StartGame", [](void* h) { return !KQ_StartGame(h, "{}", 0, CountingCallBack, nullptr); }},
        {"KQ_TakePlayGame", [](void* h) { return !KQ_TakePlayGame(h, "{}", 0, CountingCallBack, nullptr); }},
        {"KQ_ReconPlayGame", [](void* h) { return !KQ_ReconPlayGame(h, "{}", 0, CountingCallBack, nullptr); }},
        {"KQ_HangUpGame", [](void* h) { return !KQ_HangUpGame(h, "{}"); }},
        {"KQ_RestartGame", [](void* h) { return !KQ_RestartGame(h, "0", "1"); }},
        {"KQ_ExitGame", [](void* h) { return !KQ_ExitGame(h); }},
        {"KQ_SetVideoLevel", [](void* h) { return !KQ_SetVideoLevel(h, "{}"); }},
        {"KQ_SetEncodecFormat", [](void* h) { return !KQ_SetEncodecFormat(h, 1); }},
        {"KQ_SetEnableAudioPlay", [](void* h) { return !KQ_SetEnableAudioPlay(h, true); }},
        {"KQ_SetRoomHandle", [](void* h) { return !KQ_SetRoomHandle(h, "{}"); }},
        {"KQ_SetMouseData", [](void* h) { return !KQ_SetMouseData(h, 1, 2, 3, 4, 5, 6, 7, 8); }},
        {"KQ_SetKeyboardData", [](void* h) { return !KQ_SetKeyboardData(h, {{0x41, 1}, {0x41, 0}}); }},
        {"KQ_SetTouchData", [](void* h) { return !KQ_SetTouchData(h, 1, 2, 3, {{1, 2, 3, 4}}); }},
        {"KQ_SendTextToGs", [](void* h) { return !KQ_SendTextToGs(h, 1, "abc", 3); }},
        {"KQ_GetMonitorNum", [](void* h) { return !KQ_GetMonitorNum(h); }},
        {"KQ_SetMonitorId", [](void* h) { return !KQ_SetMonitorId(h, 1); }},
        {"KQ_SetMouseMode", [](void* h) { return !KQ_SetMouseMode(h, 1); }},
        {"KQ_ManualSave", [](void* h) { return !KQ_ManualSave(h, "{}", 2); }},
        {"KQ_SetClipboardStatus", [](void* h) { return !KQ_SetClipboardStatus(h, "{}", 2); }},
        {"KQ_ReleaseClipboard", [](void* h) { return !KQ_ReleaseClipboard(h); }},
        {"KQ_SendRunas", [](void* h) { return !KQ_SendRunas(h, "a", 1, "b", 1); }},
        {"KQ_CreateWin", [](void* h) { return KQ_CreateWin(h, nullptr, true, CountingCallBack, nullptr) == nullptr; }},
        {"KQ_CloseWin", [win](void* h) { return !KQ_CloseWin(h, win, true); }},
        {"KQ_UpdateData", [win](void* h) { return !KQ_UpdateData(h, win, 1, nullptr); }},
        {"KQ_SetWindowBrightness", [win](void* h) { return !KQ_SetWindowBrightness(h, win, 0.5f); }},
        {"KQ_GetGamePadNum", [win](void* h) { return KQ_GetGamePadNum(h, win) == 0; }},
        {"KQ_SetWorkMode", [win](void* h) { return !KQ_SetWorkMode(h, win, 1); }},
        {"KQ_SetEnableClipCursor", [win](void* h) { return !KQ_SetEnableClipCursor(h, win, true); }},
        {"KQ_SetEnableMouse", [win](void* h) { return !KQ_SetEnableMouse(h, win, true); }},
        {"KQ_SetEnableKeyboard", [win](void* h) { return !KQ_SetEnableKeyboard(h, win, true); }},
        {"KQ_SetEnableGamePad", [win](void* h) { return !KQ_SetEnableGamePad(h, win, true); }},
        {"KQ_SetEnableMousePicture", [win](void* h) { return !KQ_SetEnableMousePicture(h, win, true); }},
        {"KQ_GetEnableStatus", [win](void* h) { return !KQ_GetEnableStatus(h, win, 1); }},
        {"KQ_SetMousePictureStyle", [win, png](void* h) { return !KQ_SetMousePictureStyle(h, win, 2, png, 4, 0, 0); }},
        {"KQ_SetEnableHookKeyboard", [win](void* h) { return !KQ_SetEnableHookKeyboard(h, win, true); }},
        {"KQ_SetEnableGamePadMotor", [win](void* h) { return !KQ_SetEnableGamePadMotor(h, win, true); }},
        {"KQ_UpanServer", [](void* h) { return KQ_UpanServer(h, true) == 0; }},
        {"KQ_LoadUpan", [](void* h) { return KQ_LoadUpan(h, "D:\\", "{}") == 0; }},
        {"KQ_UnLoadUpan", [](void* h) { return KQ_UnLoadUpan(h, "D:\\", "{}") == 0; }},
    };
}

void ExpectAllGuarded(void* handle, const char* what) {
    g_hostCalls = 0;
    for (const GuardCase& c : AllGuardedExports()) {
        EXPECT_TRUE(c.guarded(handle)) << c.name << " with a " << what << " handle";
    }
    EXPECT_EQ(g_hostCalls, 0);
}

class Exports : public ::testing::Test {
protected:
    void SetUp() override { m_baseline = CGameClient::LiveCount(); }
    void TearDown() override {
        // Every session a test destroyed is gone before the next test.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return CGameClient::LiveCount() <= m_baseline; }));
    }
    int m_baseline = 0;
};

TEST_F(Exports, ThereAreFortyOneGuardedExportsBesideCreateDestroyAndVersion) {
    EXPECT_EQ(AllGuardedExports().size(), 41u);
}

TEST_F(Exports, NullHandleGetsTheGuardResult) { ExpectAllGuarded(nullptr, "null"); }

TEST_F(Exports, NeverCreatedHandleGetsTheGuardResult) {
    int notASession = 0;
    ExpectAllGuarded(&notASession, "never created");
    KQ_DestroySdkClass(&notASession);  // ignored
}

// The object still exists while its destroying thread waits; the handle is
// rejected at once all the same.
TEST_F(Exports, DestroyedHandleGetsTheGuardResult) {
    void* handle = KQ_CreatSdkClass(4);
    ASSERT_NE(handle, nullptr);
    KQ_DestroySdkClass(handle);
    ExpectAllGuarded(handle, "destroyed");
    KQ_DestroySdkClass(handle);  // a second destroy is ignored
}

// Drive sharing on a live handle that cannot share (no login, no service
// manager) answers its failures (negative, or 1 without an "ssh" folder),
// never the 0 of a bad handle, so the guard cases above, which look for 0,
// tell a live handle from a bad one.
namespace {
// A service manager that cannot be reached.
class NoServiceManager : public win::SshServiceLayer {
public:
    win::E_SERVICE_STATE QueryService(const std::string&) override { return win::emServiceManagerFailed; }
    bool StartService(const std::string&) override { return false; }
    bool RunScript(const std::vector<std::string>&, const std::string&, int*) override {
        ++scripts;
        return false;
    }
    int scripts = 0;
};
}  // namespace

// A session that was never initialised refuses loads with -1; the service
// exports answer from the service manager and the "ssh" folder (here neither
// is there) and never with the guard result of an unknown handle.
TEST_F(Exports, DriveSharingOfAnUninitialisedSession) {
    NoServiceManager service;
    win::SetSshServiceLayer(&service);
    const std::string folder = ::testing::TempDir() + "kq-exports-no-ssh";
    CGameSshd::GetInstance()->SetProgramFolder(folder);
    CGameSshd::GetInstance()->SetSleep([](int) {});
    void* handle = KQ_CreatSdkClass(4);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(KQ_UpanServer(handle, true), -1);
    EXPECT_EQ(KQ_UpanServer(handle, false), 1);  // no "ssh" folder
    EXPECT_EQ(service.scripts, 0);
    EXPECT_EQ(KQ_LoadUpan(handle, "D:\\", "{}"), -1);
    EXPECT_EQ(KQ_UnLoadUpan(handle, "D:\\", "{}"), -1);
    int checked = 0;
    for (const GuardCase& c : AllGuardedExports()) {
        const std::string name = c.name;
        if (name != "KQ_UpanServer" && name != "KQ_LoadUpan" && name != "KQ_UnLoadUpan") continue;
        EXPECT_FALSE(c.guarded(handle)) << name << " gives a live handle the guard result";
        ++checked;
    }
    EXPECT_EQ(checked, 3);
    KQ_DestroySdkClass(handle);
    win::SetSshServiceLayer(nullptr);
    CGameSshd::GetInstance()->SetProgramFolder(std::string());
    CGameSshd::GetInstance()->SetSleep(nullptr);
}

TEST_F(Exports, GetVersion) {
    EXPECT_EQ(KQ_GetVersion(nullptr, 0), nullptr);
    int notASession = 0;
    EXPECT_STREQ(KQ_GetVersion(&notASession, 0), "unkonw");
    void* handle = KQ_CreatSdkClass(4);
    EXPECT_STREQ(KQ_GetVersion(handle, 0), "2040307");
    EXPECT_STREQ(KQ_GetVersion(handle, 1), "2.4.3.7");
    EXPECT_STREQ(KQ_GetVersion(handle, 7), "unknown");
    EXPECT_STREQ(KQ_GetVersion(handle, -1), "unknown");
    KQ_DestroySdkClass(handle);
    EXPECT_STREQ(KQ_GetVersion(handle, 0), "unkonw");
}

TEST_F(Exports, LogFolderIsNextToTheExecutable) {
    void* handle = KQ_CreatSdkClass(0);  // trace: the session's constructor writes a line
    const std::string logFile = tracery::CurrentLogFile();
    const std::string folder = win::JoinPath(win::ProgramFolder(), "log");
    EXPECT_EQ(logFile.rfind(folder, 0), 0u) << logFile << " / " << folder;
    KQ_DestroySdkClass(handle);
}

// A session that never ran its thread is deleted by the destroying thread.
TEST_F(Exports, SessionWithoutInitIsDeletedByDestroy) {
    const int before = CGameClient::LiveCount();
    void* handle = KQ_CreatSdkClass(4);
    EXPECT_EQ(CGameClient::LiveCount(), before + 1);
    EXPECT_TRUE(static_cast<CGameClient*>(handle)->IsRunFinished());
    KQ_DestroySdkClass(handle);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return CGameClient::LiveCount() == before; }));
}

}  // namespace
