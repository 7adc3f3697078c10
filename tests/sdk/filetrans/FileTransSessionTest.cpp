// One session's part of the file transfer while its link's data channel
// opens: packets wait only for a connected link of the session, up to the
// store's bounds (count and bytes, a refused packet is not counted as put),
// and a drop or a new link's start empties the store. The packets' way
// onto a real link, in order, is the end-to-end test's (sdk/session).
#include "FileTransSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A running session with a connected link; no streaming link has its key, so
// a packet that goes straight to the link is refused there (-1).
class StubLink : public CFileTransSession::Link {
public:
    bool IsSessionRunning() override { return running; }
    std::string GameMachineKey() override { return key; }
    bool IsLinkConnected() override { return connected; }

    bool running = true;
    bool connected = true;
    std::string key = "k-filetrans-none";
};

struct Offered {
    int result;
    bool sent;
};

Offered Offer(CFileTransSession& session, const std::vector<uint8_t>& packet, const std::string& target = "alluser") {
    Offered o{};
    o.result = session.FileTransDataCallBack(packet.data(), packet.size(), 0xFFFFFFFFu, target, &o.sent);
    return o;
}

}  // namespace

TEST(FileTransSessionHeld, OnlyPacketsForTheConnectedLinkWait) {
    StubLink link;
    CFileTransSession session(link);
    const std::vector<uint8_t> packet = {0xA3, 0x09, 0x98, 1, 2, 3};
    // Not holding: straight to the link, which has no such key.
    Offered o = Offer(session, packet);
    EXPECT_EQ(-1, o.result);
    EXPECT_FALSE(o.sent);

    session.HoldUntilChannelOpen();
    struct Case {
        const char* what;
        bool running, connected;
        std::string target;
        int result;
        bool sent;
        size_t held;
    };
    const Case cases[] = {
        {"everyone", true, true, "alluser", 0, true, 1},
        {"this game machine", true, true, "k-filetrans-none", 0, true, 2},
        {"another game machine", true, true, "k-other", -1, false, 2},
        {"media not connected yet", true, false, "alluser", -1, false, 2},
        {"session not running", false, true, "alluser", 0, false, 2},
    };
    for (const Case& c : cases) {
        link.running = c.running;
        link.connected = c.connected;
        o = Offer(session, packet, c.target);
        EXPECT_EQ(c.result, o.result) << c.what;
        EXPECT_EQ(c.sent, o.sent) << c.what;
        EXPECT_EQ(c.held, session.HeldCount()) << c.what;
    }
}

TEST(FileTransSessionHeld, TheStoreIsBoundedInPacketsAndBytes) {
    StubLink link;
    CFileTransSession session(link);
    session.HoldUntilChannelOpen();
    const std::vector<uint8_t> small(100, 0x5A);
    for (size_t i = 0; i < CFileTransSession::kMaxHeldPackets; ++i) ASSERT_EQ(0, Offer(session, small).result) << i;
    Offered o = Offer(session, small);
    EXPECT_EQ(CFileTransSession::kHeldFull, o.result);
    EXPECT_FALSE(o.sent);
    EXPECT_EQ(CFileTransSession::kMaxHeldPackets, session.HeldCount());

    // A new link starts with an empty store.
    session.HoldUntilChannelOpen();
    EXPECT_EQ(0u, session.HeldCount());
    const std::vector<uint8_t> quarter(CFileTransSession::kMaxHeldBytes / 4, 0x11);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, Offer(session, quarter).result) << i;
    o = Offer(session, {0xA3, 0x09, 0x98});
    EXPECT_EQ(CFileTransSession::kHeldFull, o.result);
    EXPECT_FALSE(o.sent);
    EXPECT_EQ(4u, session.HeldCount());
}

TEST(FileTransSessionHeld, DropEmptiesTheStoreAndPacketsGoStraightToTheLinkAgain) {
    StubLink link;
    CFileTransSession session(link);
    session.HoldUntilChannelOpen();
    ASSERT_EQ(0, Offer(session, {0xA3, 0x09, 0x98, 1}).result);
    session.DropHeld();
    EXPECT_EQ(0u, session.HeldCount());
    EXPECT_EQ(0u, session.SendHeld());
    EXPECT_EQ(-1, Offer(session, {0xA3, 0x09, 0x98, 2}).result);
    EXPECT_EQ(0u, session.HeldCount());
}
