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
#include <fstream>
#include <iterator>
#include <vector>
#include "ProgramFolder.h"
#include "streamlink.h"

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

// The fuzz programs' mutators keep pictures' checksums whole: a seed whose
// CRCs were all spoiled and then repaired is the seed again, and decodes.
TEST(SdkFuzzReplay, RepairedChecksumsGiveTheSeedBack) {
    for (const char* seed : {"rgba16_interlaced", "gray_alpha", "gray1_paeth", "palette_trns"}) {
        SCOPED_TRACE(seed);
        std::ifstream in(Corpus("cursor") / seed, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(file.size(), 9u);
        const std::vector<uint8_t> png(file.begin() + 1, file.end());
        std::vector<uint8_t> spoiled = png;
        // Every chunk's CRC: the four bytes after its data.
        for (size_t at = 8; at + 12 <= spoiled.size();) {
            const size_t length = (size_t(spoiled[at]) << 24) | (size_t(spoiled[at + 1]) << 16) |
                                  (size_t(spoiled[at + 2]) << 8) | spoiled[at + 3];
            for (size_t i = 0; i < 4; ++i) spoiled[at + 8 + length + i] ^= 0x5A;
            at += 12 + length;
        }
        std::vector<uint8_t> pixels(kCursorBufferSize);
        int width = 0;
        int height = 0;
        EXPECT_NE(0, PngToRgba(spoiled.data(), static_cast<int>(spoiled.size()), pixels.data(), width, height,
                               pixels.size()));
        RepairPngChecksums(spoiled.data(), spoiled.size());
        EXPECT_EQ(png, spoiled);
        EXPECT_EQ(0, PngToRgba(spoiled.data(), static_cast<int>(spoiled.size()), pixels.data(), width, height,
                               pixels.size()));
    }
    // Bytes that are no PNG are left alone.
    std::vector<uint8_t> other(40, 0x11);
    RepairPngChecksums(other.data(), other.size());
    EXPECT_EQ(std::vector<uint8_t>(40, 0x11), other);
}
