// Process-wide objects shared by all handles. The clipboard release is final
// for the process (a session's destruction performs it too), so this runs in
// a process of its own.

#include "GameClient.h"
#include "GameDispatch.h"
#include "GameSDLSingleton.h"
#include "RtcClientMap.h"
#include "Wait.h"
#include "filetrans/FileTransMsgManager.h"
#include "winkqsdk.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// Two handles share one registry, one clipboard manager and one streaming-key
// registry; releasing the clipboard through either releases it for both, and
// releasing twice is harmless.
TEST(ProcessWide, TwoHandlesShareTheProcessWideObjects) {
    void* first = KQ_CreatSdkClass(4);
    CGameDispatch* dispatch = CGameDispatch::GetInstance();
    CRtcClientMap* keys = CRtcClientMap::GetInstance();
    CFileTransMsgManager* manager = dispatch->ClipboardManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->IsStarted());
    EXPECT_EQ(manager->GetMode(), 2);
    EXPECT_EQ(manager->Sink(), dispatch);

    void* second = KQ_CreatSdkClass(4);
    ASSERT_NE(second, first);
    EXPECT_EQ(CGameDispatch::GetInstance(), dispatch);
    EXPECT_EQ(CRtcClientMap::GetInstance(), keys);
    EXPECT_EQ(dispatch->ClipboardManager(), manager);
    EXPECT_TRUE(dispatch->IsValid(first));
    EXPECT_TRUE(dispatch->IsValid(second));

    EXPECT_TRUE(KQ_ReleaseClipboard(second));
    EXPECT_EQ(dispatch->ClipboardManager(), nullptr);
    EXPECT_EQ(CFileTransMsgManager::GetInstance(), nullptr);  // never made again
    EXPECT_TRUE(KQ_ReleaseClipboard(first));
    EXPECT_TRUE(KQ_ReleaseClipboard(second));

    KQ_DestroySdkClass(first);
    EXPECT_FALSE(dispatch->IsValid(first));
    EXPECT_TRUE(dispatch->IsValid(second));
    EXPECT_STREQ(KQ_GetVersion(second, 1), "2.4.3.7");
    KQ_DestroySdkClass(second);
    EXPECT_TRUE(testsupport::WaitUntil([] { return CGameClient::LiveCount() == 0; }));
}

// A host that exits with a session still alive (never destroyed): the
// library's threads (the SDL event thread, the clipboard manager's threads)
// have ended before the program's and the libraries' own destructors run,
// and nothing starts the event thread again afterwards. The check runs at
// exit in a child process, after the library's exit work.
TEST(ProcessWide, ExitEndsTheLibraryThreadsBeforeTheDestructors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered first, so it runs after the handlers the library
            // registers later.
            std::atexit([] {
                CGameSDLSingleton* sdl = CGameSDLSingleton::Existing();
                if (sdl == nullptr) _exit(3);
                if (sdl->IsRunning()) _exit(4);
                if (CFileTransMsgManager::Current() != nullptr) _exit(5);
                // Refused at once, not run on a thread started anew.
                bool ran = false;
                if (sdl->RunOnSdlThread([&] { ran = true; }) || ran || sdl->IsRunning()) _exit(6);
            });
            void* handle = KQ_CreatSdkClass(4);
            if (handle == nullptr) _exit(7);
            CGameSDLSingleton* sdl = CGameSDLSingleton::Existing();
            if (sdl == nullptr || !sdl->IsRunning()) _exit(8);
            CFileTransMsgManager* manager = CFileTransMsgManager::Current();
            if (manager == nullptr || !manager->IsStarted()) _exit(9);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A host that exits while threads the library does not own (GStreamer's
// streaming and thread-pool threads of a link's pipeline, with DTLS in them)
// may still be ending: OpenSSL keeps its global state at exit, since its
// clean-up, run among the libraries' destructors, frees what such a thread
// still uses. The library takes OpenSSL first (libcurl's set-up at load), so
// the clean-up would run at every exit that loaded it.
TEST(ProcessWide, ExitLeavesOpenSslItsStateForThreadsStillEnding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            void* handle = KQ_CreatSdkClass(4);
            if (handle == nullptr) _exit(7);
            // Runs inside OpenSSL's clean-up, if that runs at all.
            if (OPENSSL_atexit([] { _exit(10); }) != 1) _exit(11);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
