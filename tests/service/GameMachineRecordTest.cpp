// What the game machine keeps of what its client sent: the messages relayed
// by the message server and the data-channel messages of a real raw loopback
// link, each kept within its limits so that a long game holds a bounded
// record; and the replies a test pushes for the client's next commands.
#include "GameMachine.h"
#include "MessageServer.h"
#include "RawLinkSignalling.h"
#include "RecordRing.h"
#include "SignallingClient.h"
#include "Wait.h"
#include "streamlink.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using kqservice::GameMachine;

namespace {

// A PC on the raw loopback link that only connects.
struct LinkPc {
    std::mutex mutex;
    std::string offer;
    std::vector<std::string> candidates;
    bool up = false;

    static LinkPc* current;
    static int CallBack(EmCallbackEvent event, void* data, int64_t size, int) {
        LinkPc* pc = current;
        if (!pc) return 0;
        std::lock_guard<std::mutex> lock(pc->mutex);
        if (event == emCallbackEvent_LocalOffer) {
            pc->offer = static_cast<RtcSdpEvent*>(data)->sdp;
        } else if (event == emCallbackEvent_LocalCandidate) {
            pc->candidates.push_back(static_cast<RtcSdpEvent*>(data)->sdp);
        } else if (event == emCallbackEvent_Connect && size == kRtcConnectDataChannel) {
            pc->up = true;
        }
        return 0;
    }
};
LinkPc* LinkPc::current = nullptr;

// The data-channel message number `n`: its number in four bytes, then
// `size - 4` bytes of padding.
std::vector<uint8_t> Numbered(uint32_t n, size_t size) {
    std::vector<uint8_t> bytes(size, 0x5A);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    return bytes;
}

uint32_t NumberOf(const std::vector<uint8_t>& bytes) {
    return bytes.size() < 4
               ? UINT32_MAX
               : (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

using Ring = kqservice::RecordRing<kqservice::GameMachineMessage>;

// A row of the record tests: the limits set, how many messages are sent and
// how many of the latest the machine should keep.
struct LimitCase {
    const char* what;
    size_t maxRecords;  // 0: the default limits
    size_t maxBytes;
    size_t count;
    size_t bytesEach;  // data-channel messages; 0 for the relayed ones, sent as they are
    size_t kept;
};

// A client "SN1" registered with the message server and taken on by the
// machine "GK1" with a start command, and, on request, a raw link to it.
class GameMachineRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ms.Start()) << ms.LastError();
        gm.SetStreaming(false);
        ASSERT_TRUE(gm.Start(ms.Url()));
        ASSERT_NO_FATAL_FAILURE(kqservicetest::StartGameAsClient(ua, ms, gm));
    }
    void TearDown() override {
        if (linked) StopRtc(kKey);
        LinkPc::current = nullptr;
        gm.Stop();
        ms.Stop();
    }

    void Link() {
        LinkPc::current = &pc;
        InitStreamlink(&LinkPc::CallBack, "");
        SetRtcTransport(kRtcTransportRaw);
        ASSERT_EQ(0, StartRtc(false, false, true, kKey, "", "127.0.0.1", "", 0, 60, 1000, 4000, 48, 64, {}, false));
        linked = true;
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(pc.mutex);
            return !pc.offer.empty() && !pc.candidates.empty();
        }));
        ASSERT_NO_FATAL_FAILURE(
            kqservicetest::ExchangeRawLinkOffer(ua, ms, kKey, kKey, pc.mutex, pc.offer, pc.candidates));
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(pc.mutex);
            return pc.up;
        }));
        ASSERT_TRUE(gm.WaitLinkUp());
    }

    // Sets the row's limits on the machine (a row without keeps the ones it
    // has), then sends the row's messages through `send`, numbered on from
    // `next`, which ends past the last one sent.
    void SendRow(const LimitCase& c, uint32_t& next, const std::function<void(uint32_t)>& send) {
        if (c.maxRecords != 0) gm.SetRecordLimits(c.maxRecords, c.maxBytes);
        for (size_t i = 0; i < c.count; ++i) ASSERT_NO_FATAL_FAILURE(send(next++));
    }

    const std::string kKey = "GK1";
    kqservice::MessageServer ms;
    GameMachine gm{"GK1"};
    testsupport::SignallingClient ua;
    LinkPc pc;
    bool linked = false;
};

}  // namespace

// However many messages the client sends, the machine keeps the latest ones
// within its limits, in order; the waits count what is kept. A flood of
// thousands of messages can take longer than a wait's limit on a starved
// machine under the sanitizer (every allocation on the way unwinds its stack
// in full), so the wait for the last one gives up only when the messages
// stop coming.
TEST_F(GameMachineRecordTest, KeepsTheLatestMessagesWithinItsLimits) {
    const LimitCase cases[] = {
        {"default count", 0, 0, Ring::kDefaultMaxRecords + 40, 0, Ring::kDefaultMaxRecords},
        {"count set", 10, Ring::kDefaultMaxBytes, 25, 0, 10},
        {"one message over the bytes", 100, 10, 3, 0, 1},
    };
    uint32_t sent = 0;
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t first = sent;
        ASSERT_NO_FATAL_FAILURE(SendRow(c, sent, [&](uint32_t n) {
            ASSERT_TRUE(ua.Send(R"({"id":"note","from":"SN1","to":"GK1","n":)" + std::to_string(n) + "}"));
        }));
        const std::string last = R"("n":)" + std::to_string(sent - 1) + "}";
        ASSERT_TRUE(gm.WaitForNewest(
            [&](const kqservice::GameMachineMessage& m) { return m.text.find(last) != std::string::npos; },
            testsupport::kWaitLimit));
        const auto held = gm.ReceivedWithId("note");
        ASSERT_EQ(c.kept, held.size());
        EXPECT_EQ(c.kept, gm.Received().size()) << "older messages of other ids are kept past the limit";
        for (size_t i = 0; i < held.size(); ++i) {
            const std::string n = R"("n":)" + std::to_string(first + c.count - c.kept + i) + "}";
            ASSERT_NE(std::string::npos, held[i].text.find(n)) << held[i].text;
        }
        EXPECT_TRUE(gm.WaitFor("note", c.kept, std::chrono::milliseconds(0)));
        EXPECT_FALSE(gm.WaitFor("note", c.kept + 1, std::chrono::milliseconds(0)));
    }
}

// The same for data-channel messages over a real link, by count and by bytes.
TEST_F(GameMachineRecordTest, KeepsTheLatestDataMessagesWithinItsLimits) {
    ASSERT_NO_FATAL_FAILURE(Link());
    const LimitCase cases[] = {
        {"default count", 0, 0, Ring::kDefaultMaxRecords + 40, 16, Ring::kDefaultMaxRecords},
        {"count set", 10, Ring::kDefaultMaxBytes, 25, 16, 10},
        {"bytes set", 100, 1000, 5, 300, 3},
        {"one message over the bytes", 100, 10, 3, 64, 1},
    };
    uint32_t sent = 0;
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t first = sent;
        ASSERT_NO_FATAL_FAILURE(SendRow(c, sent, [&](uint32_t n) {
            const std::vector<uint8_t> bytes = Numbered(n, c.bytesEach);
            ASSERT_EQ(0, InjectRtcData(kKey, bytes.data(), static_cast<int>(bytes.size())));
        }));
        ASSERT_TRUE(gm.WaitForNewestData([&](const std::vector<uint8_t>& m) { return NumberOf(m) == sent - 1; },
                                          testsupport::kWaitLimit));
        const auto held = gm.DataReceived();
        ASSERT_EQ(c.kept, held.size());
        for (size_t i = 0; i < held.size(); ++i) {
            ASSERT_EQ(first + c.count - c.kept + i, NumberOf(held[i]));
            ASSERT_EQ(c.bytesEach, held[i].size());
        }
        EXPECT_TRUE(gm.WaitForData(c.kept, std::chrono::milliseconds(0)));
        EXPECT_FALSE(gm.WaitForData(c.kept + 1, std::chrono::milliseconds(0)));
    }
}

// Replies pushed for a command id answer its next messages, one each, in the
// order they were pushed (one of them no answer at all); the standing script
// answers the messages after them.
TEST_F(GameMachineRecordTest, PushedRepliesAnswerTheNextCommandsInOrder) {
    gm.SetReply("set_rate_level", 200, "standing");
    gm.PushReply("set_rate_level", 200, "first");
    gm.PushReply("set_rate_level", 0, "", false);
    gm.PushReply("set_rate_level", 500, "refused");
    // wire text fixed by the design
    const std::string command = R"({"id":"set_rate_level","from":"SN1","to":"GK1","level_config":"{}"})";
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ua.Send(command));
    ASSERT_TRUE(gm.WaitFor("set_rate_level", 4));
    // The replies come in the order of their commands: once the last one's
    // is there, every earlier one that was answered is too.
    ASSERT_TRUE(ua.WaitFor("standing"));
    EXPECT_TRUE(ua.Has("first"));
    EXPECT_TRUE(ua.Has("refused"));
    EXPECT_TRUE(ua.Has("500"));
}
