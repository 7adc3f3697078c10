// The local drive-sharing protocol text for text: every message of both
// directions with its exact text, values that try to break out of their
// strings, the 500-byte buffer edge, and the reader over good, partial and
// broken texts.
#include "AgentMessages.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace agentmsg;

TEST(AgentMessages, SessionMessagesExactly) {
    std::string out;
    // The same string is passed to every builder in this test. Comparing the whole text each time
    // also shows that a build replaces what was there, since an appended message would still carry
    // the one before it.
    ASSERT_TRUE(BuildSignInAck(&out));
    EXPECT_EQ(out, "{\"cmd\":\"signInAck\",\"code\":200,\"msg\":\"sign in is success\"}");
    // The call passes no ports, yet the text ends in port1 and port2, both 0: the builder writes
    // them itself.
    ASSERT_TRUE(BuildLogin("tok", "10.0.0.1", 1234, &out));
    EXPECT_EQ(out,
              "{\"cmd\":\"login\",\"token\":\"tok\",\"server\":\"10.0.0.1\",\"sc_id\":1234,\"port1\":0,\"port2\":0}");
    ASSERT_TRUE(BuildApplyConnect("D:", 1234, 40001, &out));
    EXPECT_EQ(out, "{\"cmd\":\"ApplyConnect\",\"sharepath\":\"D:\",\"sessionid\":1234,\"sshport\":40001}");
    // A session id of -1 is written as a signed decimal, without quotes.
    ASSERT_TRUE(BuildRemoveConnect("D:", -1, &out));
    EXPECT_EQ(out, "{\"cmd\":\"RemoveConnect\",\"sharepath\":\"D:\",\"sessionid\":-1}");
}

TEST(AgentMessages, AgentMessagesExactly) {
    std::string out;
    ASSERT_TRUE(BuildSignIn("ab12", &out));
    EXPECT_EQ(out, "{\"cmd\":\"signIn\",\"secret\":\"ab12\"}");
    ASSERT_TRUE(BuildLoginAck(200, &out));
    EXPECT_EQ(out, "{\"cmd\":\"loginAck\",\"code\":200}");
    ASSERT_TRUE(BuildApplyConnectAck(200, 5022, "D:", "1.2.3.4", &out));
    EXPECT_EQ(out, "{\"cmd\":\"ApplyConnectAck\",\"code\":200,\"port2\":5022,\"sharepath\":\"D:\",\"ip\":\"1.2.3.4\"}");
    ASSERT_TRUE(BuildRemoveConnectAck(500, "E:", &out));
    EXPECT_EQ(out, "{\"cmd\":\"RemoveConnectAck\",\"code\":500,\"sharepath\":\"E:\"}");
}

TEST(AgentMessages, ValuesCannotAddMembers) {
    std::string out;
    // The token closes its own string and tries to open a second cmd member. Each quote in it must
    // come out as a backslash and a quote, and the backslash and newline in the server value as
    // two backslashes and \n.
    ASSERT_TRUE(BuildLogin("t\",\"cmd\":\"evil", "s\\\n", 1, &out));
    EXPECT_EQ(out,
              "{\"cmd\":\"login\",\"token\":\"t\\\",\\\"cmd\\\":\\\"evil\",\"server\":\"s\\\\\\n\",\"sc_id\":1,"
              "\"port1\":0,\"port2\":0}");
    T_AgentMessage m;
    // Reading the built text back checks the escaping from the other side: cmd is still login, and
    // the would-be second cmd is plain text inside the token.
    ASSERT_EQ(ReadAgentMessage(out, &m), emAgentRead);
    EXPECT_EQ(m.cmd, "login");
    EXPECT_EQ(m.token, "t\",\"cmd\":\"evil");
    EXPECT_EQ(m.server, "s\\\n");
}

TEST(AgentMessages, BufferEdge) {
    // {"cmd":"signIn","secret":""} is 28 bytes: a secret of 471 makes 499.
    std::string out = "kept";
    EXPECT_TRUE(BuildSignIn(std::string(471, 'a'), &out));
    EXPECT_EQ(out.size(), 499u);
    // Put back so that the refused build below can be seen to leave the caller's string alone.
    // These builders keep the old text on failure.
    out = "kept";
    // One character more makes 28 + 472 = 500, which is refused, so 499 is the longest text built.
    EXPECT_FALSE(BuildSignIn(std::string(472, 'a'), &out));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(BuildApplyConnect(std::string(600, 'x'), 1, 1, &out));
    EXPECT_EQ(out, "kept");
}

TEST(AgentMessages, Reader) {
    struct Case {
        const char* text;
        E_AGENT_READ want;
        const char* cmd;
    };
    const Case cases[] = {
        {"", emAgentNotObject, ""},
        {"[1]", emAgentNotObject, ""},
        {"{\"cmd\":", emAgentNotObject, ""},
        {"\"signIn\"", emAgentNotObject, ""},
        {"{}", emAgentNoCmd, ""},
        {"{\"cmd\":5}", emAgentNoCmd, ""},
        {"{\"cmd\":\"signIn\"}", emAgentRead, "signIn"},
        {"{\"cmd\":\"other\",\"code\":1}", emAgentRead, "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        T_AgentMessage m;
        // A leftover value from an earlier read. The rows that fail expect an empty cmd, so the
        // reader has to clear the record before it returns an error, not only when it succeeds.
        m.cmd = "stale";
        EXPECT_EQ(ReadAgentMessage(c.text, &m), c.want);
        EXPECT_EQ(m.cmd, c.cmd);
        EXPECT_FALSE(m.hasSecret);
    }
    T_AgentMessage m;
    ASSERT_EQ(ReadAgentMessage(
                  "{\"cmd\":\"ApplyConnectAck\",\"code\":200,\"port2\":5022,\"sharepath\":\"D:\",\"ip\":\"h\"}", &m),
              emAgentRead);
    EXPECT_TRUE(m.hasCode && m.hasPort2 && m.hasSharepath && m.hasIp);
    EXPECT_EQ(m.code, 200);
    EXPECT_EQ(m.port2, 5022);
    EXPECT_EQ(m.sharepath, "D:");
    EXPECT_EQ(m.ip, "h");
    // m still holds the code and share path of the message above, so both flags must be reset by
    // this read. A sharepath that is a number counts as absent, but does not make the message
    // fail: only cmd is required.
    ASSERT_EQ(ReadAgentMessage("{\"cmd\":\"loginAck\",\"sharepath\":7}", &m), emAgentRead);
    EXPECT_FALSE(m.hasCode);
    EXPECT_FALSE(m.hasSharepath);
}

TEST(AgentMessages, ScIdAndSharePath) {
    // Leading digits count and the rest is dropped; a text without leading digits gives 0, the
    // same as an empty one.
    EXPECT_EQ(ScIdNumber("123abc"), 123);
    EXPECT_EQ(ScIdNumber("abc"), 0);
    EXPECT_EQ(ScIdNumber(""), 0);
    // Fourteen nines do not fit an int. The result stops at INT_MAX instead of wrapping.
    EXPECT_EQ(ScIdNumber("99999999999999"), INT_MAX);
    // The folder behind the drive is cut off, while texts of one or two characters come back
    // unchanged.
    EXPECT_EQ(SharePath("D:\\games"), "D:");
    EXPECT_EQ(SharePath("D:"), "D:");
    EXPECT_EQ(SharePath("D"), "D");
}

TEST(AgentMessages, LoadRequestNamesTheFirstMissingMember) {
    const std::string full =
        "{\"config\":\"cfg\",\"share_server\":{\"ip\":\"10.0.0.1\",\"share_token\":\"tok\","
        "\"port1\":1,\"port2\":2},\"dir\":3}";
    // One record serves all reads in this test, so values of the good request would show up in the
    // later cases if a read did not reset it.
    T_UpanRequest r;
    ASSERT_EQ(emUpanRead, ReadUpanRequest(full, &r));
    EXPECT_EQ("cfg", r.config);
    EXPECT_EQ("10.0.0.1", r.ip);
    EXPECT_EQ("tok", r.shareToken);
    EXPECT_EQ(1, r.port1);
    EXPECT_EQ(2, r.port2);
    EXPECT_TRUE(r.hasDir);
    EXPECT_EQ(3, r.dir);

    // Each row from the third on gets one step further through the required members, which pins
    // the order of the checks: config, share_server, ip, share_token, port1, port2. A member of
    // the wrong type is reported like a missing one.
    const struct {
        const char* text;
        E_UPAN_READ expected;
    } cases[] = {
        {"", emUpanNotObject},
        {"[1]", emUpanNotObject},
        {"{\"config\":1}", emUpanNoConfig},
        {"{\"config\":\"c\"}", emUpanNoShareServer},
        {"{\"config\":\"c\",\"share_server\":\"x\"}", emUpanNoShareServer},
        {"{\"config\":\"c\",\"share_server\":{}}", emUpanNoIp},
        {"{\"config\":\"c\",\"share_server\":{\"ip\":\"i\"}}", emUpanNoShareToken},
        {"{\"config\":\"c\",\"share_server\":{\"ip\":\"i\",\"share_token\":\"t\"}}", emUpanNoPort1},
        {"{\"config\":\"c\",\"share_server\":{\"ip\":\"i\",\"share_token\":\"t\",\"port1\":1}}",
         emUpanNoPort2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, ReadUpanRequest(c.text, &r));
        // Most of these texts have a valid config of "c", yet it must not be handed on when a
        // later member is missing.
        EXPECT_TRUE(r.config.empty());
    }
    // "dir" is optional.
    ASSERT_EQ(emUpanRead,
              ReadUpanRequest("{\"config\":\"c\",\"share_server\":{\"ip\":\"i\",\"share_token\":\"t\","
                              "\"port1\":1,\"port2\":2}}",
                              &r));
    EXPECT_FALSE(r.hasDir);
    // Without the member dir is 2, its default, and not the 3 read from the full request.
    EXPECT_EQ(2, r.dir);

    std::string config = "old";
    // This reader needs config alone. ReadUpanRequest would answer emUpanNoShareServer for the
    // same text.
    EXPECT_EQ(emUpanRead, ReadUpanConfig("{\"config\":\"only\"}", &config));
    EXPECT_EQ("only", config);
    EXPECT_EQ(emUpanNoConfig, ReadUpanConfig("{\"dir\":2}", &config));
    // A failed read empties the caller's string, unlike the builders above, which leave it as it
    // was.
    EXPECT_EQ("", config);
    EXPECT_EQ(emUpanNotObject, ReadUpanConfig("not json", &config));
}
