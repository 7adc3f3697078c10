// Replays the fuzz corpora (seeds and any crash inputs kept there). The
// data-channel corpus is also routed through a real session into its host
// callback and main window, as the game machine's messages arrive.
#include "FuzzReplay.h"
#include "SdkFuzz.h"

#include "GameClient.h"
#include "GameMsgCallBack.h"
#include "GameWin.h"
#include "winkqsdk.h"

#include <filesystem>
#include "ProgramFolder.h"

namespace {

static_assert(kCursorBufferSize == CGameWin::kCursorBufferSize, "the fuzz body decodes into the window's buffer size");

std::filesystem::path Corpus(const char* folder) {
    return std::filesystem::path(testsupport::FromProgramFolder(SDK_FUZZ_CORPUS)) / folder;
}

// The message being routed: everything handed on must lie in it.
struct Range {
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    bool Holds(const void* p, long long length) const {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        return length >= 0 && b >= begin && b <= end && length <= end - b;
    }
};

Range g_range;

class RecordingWindow : public CGameMsgCallBack {
public:
    void OnMessage(int kind, void* data) override {
        ASSERT_NE(data, nullptr);
        switch (kind) {
        case 1:  // T_MousePos
        case 3:  // T_GamePadMotor
            break;
        case 2: {
            const T_MouseStyle* style = static_cast<T_MouseStyle*>(data);
            EXPECT_TRUE(g_range.Holds(style->data, style->length));
            break;
        }
        default:
            ADD_FAILURE() << "window kind " << kind << " does not come from the data channel";
        }
    }
};

void HostCallBack(int type, void* data, void* user) {
    (void)user;
    ASSERT_EQ(type, SDK_EVENT_DATA);
    ASSERT_NE(data, nullptr);
    const SdkDataBuffer* buffer = static_cast<SdkDataBuffer*>(data);
    EXPECT_GT(buffer->length, 0);
    EXPECT_TRUE(g_range.Holds(buffer->data, buffer->length));
}

CGameClient& Session() {
    // One session for the whole run (made once, never deleted: the routing
    // keeps no state between messages).
    static CGameClient* session = [] {
        static RecordingWindow window;
        CGameClient* s = new CGameClient();
        s->CallBackHolder().SetCallBack(&HostCallBack, nullptr);
        s->CallBackHolder().SetWindow(&window);
        s->CallBackHolder().SetEnable(true);
        return s;
    }();
    return *session;
}

void RouteThroughSession(const uint8_t* data, size_t size) {
    g_range.begin = data;
    g_range.end = data + size;
    Session().OnDataChannel(data, size, 0);
}

}  // namespace

TEST(SdkFuzzReplay, DataChannelCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("datachannel"), &FuzzDataChannel), 0u); }
TEST(SdkFuzzReplay, DataChannelCorpusThroughSession) {
    EXPECT_GT(fuzzreplay::Replay(Corpus("datachannel"), &RouteThroughSession), 0u);
}
TEST(SdkFuzzReplay, CursorCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("cursor"), &FuzzCursorPicture), 0u); }
TEST(SdkFuzzReplay, LoadingReplyCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("loading"), &FuzzSdkLoadingReply), 0u); }
TEST(SdkFuzzReplay, JsonGettersCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("json"), &FuzzJsonGetters), 0u); }
