// The signalling messages: every outgoing text byte for byte (plain values,
// values that would break out of their JSON string, buffer limits) and every
// incoming message read into its record.
#include "SignalMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace signalmsg;

namespace {

// The builders take different arguments, so each case wraps its call in a function that needs only
// the output string.
struct OutgoingCase {
    const char* name;
    std::function<bool(std::string*)> build;
    std::string expected;
};

// Strict parse of a built message (the game machine's and the message
// server's reader must accept it).
bool ParseStrict(const std::string& text, Json::Value* root) {
    Json::CharReaderBuilder builder;
    // Strict mode of jsoncpp refuses comments, trailing commas, text after the value and repeated
    // keys. The last matters most here: a value that managed to add a second "to" would fail the
    // parse instead of quietly replacing the first. It also wants an object or array at the top.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // The end is given by size, so a zero byte inside the text would not cut the parse short.
    return reader->parse(text.data(), text.data() + text.size(), root, &errors);
}

// At namespace scope, so the lambdas in the tables can use both without capturing them.
const std::string S = "SN01";
const std::string K = "GK01";

// The uneven spacing is part of the expected bytes: a blank after "from": in stop_game and the
// uniltrans messages, one before "mode", and tabs in DirMapping. Numbers differ too: gp_num and
// monitorid are quoted, while mode, port, capslock and numlock are bare. A negative gp_num goes
// out as it is.
std::vector<OutgoingCase> PlainCases() {
    return {
        {"register", [](std::string* o) { return BuildRegister(S, "T0k", o); },
         R"({"id":"register","type":"ua","uid":"SN01","token":"T0k"})"},
        {"ping", [](std::string* o) { return BuildPing(S, "88", "R7", o); },
         R"({"id":"ping","type":"ua","uid":"SN01","status":"gaming","sc_id":"88","room_id":"R7"})"},
        {"start_game", [](std::string* o) { return BuildStartGame(S, K, 2, "cfg", o); },
         R"({"id":"start_game","from":"SN01","to":"GK01","gp_num":"2","play_config":"cfg","control_version":"2.0"})"},
        {"takePlayGame", [](std::string* o) { return BuildTakePlayGame(S, K, 0, "cfg", o); },
         R"({"id":"takePlayGame","from":"SN01","to":"GK01","gp_num":"0","play_config":"cfg"})"},
        {"reconPlayGame", [](std::string* o) { return BuildReconPlayGame(S, K, -1, "cfg", o); },
         R"({"id":"reconPlayGame","from":"SN01","to":"GK01","gp_num":"-1","play_config":"cfg"})"},
        {"restart_game short", [](std::string* o) { return BuildRestartGameShort(S, K, o); },
         R"({"id":"restart_game","from":"SN01","to":"GK01"})"},
        {"restart_game full", [](std::string* o) { return BuildRestartGame(S, K, "20", "1", o); },
         R"({"id":"restart_game","from":"SN01","to":"GK01","save_time":"20","save_enable":"1"})"},
        {"stop_game", [](std::string* o) { return BuildStopGame(S, K, o); },
         R"({"id":"stop_game","from": "SN01","to":"GK01"})"},
        {"rtc_sdp offer",
         [](std::string* o) { return BuildRtcOffer(S, K, R"({"type":"offer","sdp":"v=0\r\n"})", o); },
         R"({"id":"rtc_sdp","from":"SN01","to":"GK01","body":{"type":"offer","sdp":"v=0\r\n"}})"},
        {"rtc_sdp candidate",
         [](std::string* o) { return BuildRtcCandidate(S, K, R"({"candidate":"c 1","sdpMLineIndex":0})", o); },
         R"({"id":"rtc_sdp","from":"SN01","to":"GK01","body":{"type":"candidate","sdp":{"candidate":"c 1","sdpMLineIndex":0}}})"},
        {"set_hang_up_timer", [](std::string* o) { return BuildSetHangUpTimer(S, K, "h", o); },
         R"({"id":"set_hang_up_timer","from":"SN01","to":"GK01","hang_up_config":"h"})"},
        {"set_rate_level", [](std::string* o) { return BuildSetRateLevel(S, K, "l", o); },
         R"({"id":"set_rate_level","from":"SN01","to":"GK01","level_config":"l"})"},
        {"set_handle_enable", [](std::string* o) { return BuildSetHandleEnable(S, K, "e", o); },
         R"({"id":"set_handle_enable","from":"SN01","to":"GK01","handle_config":"e"})"},
        {"manual_save", [](std::string* o) { return BuildManualSave(S, K, "s", o); },
         R"({"id":"manual_save","from":"SN01","to":"GK01","save_config":"s"})"},
        {"monitor get", [](std::string* o) { return BuildMonitorGet(S, K, o); },
         R"({"id":"monitor","from":"SN01","to":"GK01","opt":"get"})"},
        {"monitor set", [](std::string* o) { return BuildMonitorSet(S, K, 1, o); },
         R"({"id":"monitor","from":"SN01","to":"GK01","opt":"set","monitorid":"1"})"},
        {"mousemode", [](std::string* o) { return BuildMouseMode(S, K, "88", 3, o); },
         R"({"id":"mousemode","from":"SN01","to":"GK01","sc_id":"88", "mode":3})"},
        {"runas", [](std::string* o) { return BuildRunas(S, K, "C:/g.exe", "-w", o); },
         R"({"id":"runas","from":"SN01","to":"GK01","run_path":"C:/g.exe","run_args":"-w"})"},
        {"uniltrans clipboardctrl", [](std::string* o) { return BuildClipboardCtrl(S, K, "on", o); },
         R"({"id":"uniltrans","from": "SN01","to":"GK01","body":{"type":"clipboardctrl","config":"on"}})"},
        {"uniltrans DeviceState", [](std::string* o) { return BuildDeviceState(S, K, 1, -127, o); },
         R"({"id":"uniltrans","from": "SN01","to":"GK01","body":{"type":"DeviceState","capslock":1,"numlock":-127}})"},
        {"uniltrans DirMapping",
         [](std::string* o) { return BuildDirMapping(S, K, "D:", "127.0.0.1", 22, "u", "pw", o); },
         "{\"id\":\"uniltrans\",\"from\": \"SN01\",\"to\":\"GK01\",\"body\":{\"type\":\"DirMapping\","
         "\t\t\t\t\t\t\"config\":\"D:\", \"ip\":\"127.0.0.1\", \"port\":22,"
         "\t\t\t\t\t\t\"user\":\"u\",\"password\":\"pw\" }}"},
        {"uniltrans DelMapping", [](std::string* o) { return BuildDelMapping(S, K, "D:", o); },
         R"({"id":"uniltrans","from": "SN01","to":"GK01","body":{"type":"DelMapping","config":"D:"}})"},
    };
}

TEST(SignalOutgoing, EveryMessageByteForByte) {
    for (const OutgoingCase& c : PlainCases()) {
        SCOPED_TRACE(c.name);
        std::string text;
        ASSERT_TRUE(c.build(&text));
        EXPECT_EQ(text, c.expected);
        // The comparison above already fixes the bytes; parsing guards the table itself, so that
        // an expected text which is not valid JSON cannot be entered unnoticed.
        Json::Value root;
        EXPECT_TRUE(ParseStrict(text, &root)) << text;
    }
}

// A value holding a quote, a backslash and control characters stays inside
// its string: the text is valid JSON with the same members, and each value
// reads back as given.
TEST(SignalOutgoing, HostileValuesStayInsideTheirStrings) {
    // The tail tries to close the string and add a second "to" member. If the quote went out
    // unescaped, the message would carry a different receiver.
    const std::string v = std::string("a\"b\\c\x01\n\t\x1f\x7f") + "\",\"to\":\"evil";
    const std::string e = "a\\\"b\\\\c\\u0001\\n\\t\\u001f\x7f\\\",\\\"to\\\":\\\"evil";

    std::string text;
    ASSERT_TRUE(BuildRegister(v, v, &text));
    EXPECT_EQ(text, "{\"id\":\"register\",\"type\":\"ua\",\"uid\":\"" + e + "\",\"token\":\"" + e + "\"}");

    // Has the blank after "from":, so the escaping is checked with this spacing too.
    ASSERT_TRUE(BuildStopGame(v, v, &text));
    EXPECT_EQ(text, "{\"id\":\"stop_game\",\"from\": \"" + e + "\",\"to\":\"" + e + "\"}");

    // The longest list of texts in one message, with the port as a bare number between them that
    // must stay unquoted.
    ASSERT_TRUE(BuildDirMapping(v, v, v, v, 7, v, v, &text));
    EXPECT_EQ(text, "{\"id\":\"uniltrans\",\"from\": \"" + e + "\",\"to\":\"" + e +
                        "\",\"body\":{\"type\":\"DirMapping\",\t\t\t\t\t\t\"config\":\"" + e + "\", \"ip\":\"" + e +
                        "\", \"port\":7,\t\t\t\t\t\t\"user\":\"" + e + "\",\"password\":\"" + e + "\" }}");

    // Every builder with every text value hostile: the message parses, has
    // the expected members only, and each text member reads back as v.
    struct Round {
        const char* name;
        std::function<bool(std::string*)> build;
        std::vector<std::string> members;  // top-level members in order
        std::vector<std::string> textPaths;  // members that carry v ("body.x" inside the body)
    };
    // Offer and candidate take JSON, not plain text, so they get a small valid value and only
    // their "from" and "to" carry v. Numeric arguments are left out of the paths because no text
    // can reach them. The lambdas refer to the local v, so the table must not outlive this test.
    const std::vector<Round> rounds = {
        {"register", [&](std::string* o) { return BuildRegister(v, v, o); }, {"id", "type", "uid", "token"}, {"uid", "token"}},
        {"ping", [&](std::string* o) { return BuildPing(v, v, v, o); },
         {"id", "type", "uid", "status", "sc_id", "room_id"}, {"uid", "sc_id", "room_id"}},
        {"start_game", [&](std::string* o) { return BuildStartGame(v, v, 1, v, o); },
         {"id", "from", "to", "gp_num", "play_config", "control_version"}, {"from", "to", "play_config"}},
        {"takePlayGame", [&](std::string* o) { return BuildTakePlayGame(v, v, 1, v, o); },
         {"id", "from", "to", "gp_num", "play_config"}, {"from", "to", "play_config"}},
        {"reconPlayGame", [&](std::string* o) { return BuildReconPlayGame(v, v, 1, v, o); },
         {"id", "from", "to", "gp_num", "play_config"}, {"from", "to", "play_config"}},
        {"restart short", [&](std::string* o) { return BuildRestartGameShort(v, v, o); }, {"id", "from", "to"}, {"from", "to"}},
        {"restart full", [&](std::string* o) { return BuildRestartGame(v, v, v, v, o); },
         {"id", "from", "to", "save_time", "save_enable"}, {"from", "to", "save_time", "save_enable"}},
        {"stop_game", [&](std::string* o) { return BuildStopGame(v, v, o); }, {"id", "from", "to"}, {"from", "to"}},
        {"offer", [&](std::string* o) { return BuildRtcOffer(v, v, "{}", o); }, {"id", "from", "to", "body"}, {"from", "to"}},
        {"candidate", [&](std::string* o) { return BuildRtcCandidate(v, v, "\"c\"", o); }, {"id", "from", "to", "body"}, {"from", "to"}},
        {"hang up", [&](std::string* o) { return BuildSetHangUpTimer(v, v, v, o); },
         {"id", "from", "to", "hang_up_config"}, {"from", "to", "hang_up_config"}},
        {"rate", [&](std::string* o) { return BuildSetRateLevel(v, v, v, o); },
         {"id", "from", "to", "level_config"}, {"from", "to", "level_config"}},
        {"handle", [&](std::string* o) { return BuildSetHandleEnable(v, v, v, o); },
         {"id", "from", "to", "handle_config"}, {"from", "to", "handle_config"}},
        {"save", [&](std::string* o) { return BuildManualSave(v, v, v, o); },
         {"id", "from", "to", "save_config"}, {"from", "to", "save_config"}},
        {"monitor get", [&](std::string* o) { return BuildMonitorGet(v, v, o); }, {"id", "from", "to", "opt"}, {"from", "to"}},
        {"monitor set", [&](std::string* o) { return BuildMonitorSet(v, v, 2, o); },
         {"id", "from", "to", "opt", "monitorid"}, {"from", "to"}},
        {"mousemode", [&](std::string* o) { return BuildMouseMode(v, v, v, 1, o); },
         {"id", "from", "to", "sc_id", "mode"}, {"from", "to", "sc_id"}},
        {"runas", [&](std::string* o) { return BuildRunas(v, v, v, v, o); },
         {"id", "from", "to", "run_path", "run_args"}, {"from", "to", "run_path", "run_args"}},
        {"clipboard", [&](std::string* o) { return BuildClipboardCtrl(v, v, v, o); },
         {"id", "from", "to", "body"}, {"from", "to", "body.config"}},
        {"device state", [&](std::string* o) { return BuildDeviceState(v, v, 0, 1, o); }, {"id", "from", "to", "body"}, {"from", "to"}},
        {"dir mapping", [&](std::string* o) { return BuildDirMapping(v, v, v, v, 1, v, v, o); },
         {"id", "from", "to", "body"}, {"from", "to", "body.config", "body.ip", "body.user", "body.password"}},
        {"del mapping", [&](std::string* o) { return BuildDelMapping(v, v, v, o); },
         {"id", "from", "to", "body"}, {"from", "to", "body.config"}},
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        std::string built;
        ASSERT_TRUE(r.build(&built));
        Json::Value root;
        ASSERT_TRUE(ParseStrict(built, &root)) << built;
        // Equal count plus every name present means no member was added or lost. getMemberNames
        // sorts the names, so the order of the members is covered by the byte comparisons and not
        // here.
        EXPECT_EQ(root.getMemberNames().size(), r.members.size());
        for (const std::string& m : r.members) EXPECT_TRUE(root.isMember(m)) << m;
        for (const std::string& path : r.textPaths) {
            // "body.config" is split after its five-character prefix into root["body"]["config"];
            // other paths are looked up at the top level.
            const bool inBody = path.compare(0, 5, "body.") == 0;
            // On a value that is not const, jsoncpp adds a null for a missing member, which reads
            // as an empty text and so fails the comparison below instead of crashing.
            const Json::Value& value = inBody ? root["body"][path.substr(5)] : root[path];
            EXPECT_EQ(value.asString(), v) << path;
        }
    }
}

TEST(SignalOutgoing, OtherBytesPassUnchanged) {
    // UTF-8 and local code-page bytes (a CP936 trail byte may be 0x5C, which
    // is escaped like any backslash and reads back as the same byte).
    const std::string utf8 = "\xe6\xb8\xb8\xe6\x88\x8f";
    // 0x5C is the ASCII backslash. The bytes D3 CE go out unchanged and 5C becomes two
    // backslashes; without that the closing quote after it would be escaped and the string would
    // run on.
    const std::string cp936 = "\xd3\xce\x5c";
    std::string text;
    // One message carries texts in two encodings, so the builder cannot check or convert the
    // encoding of what it is given.
    ASSERT_TRUE(BuildRunas(S, K, utf8, cp936, &text));
    EXPECT_EQ(text, "{\"id\":\"runas\",\"from\":\"SN01\",\"to\":\"GK01\",\"run_path\":\"" + utf8 +
                        "\",\"run_args\":\"\xd3\xce\\\\\"}");
}

TEST(SignalOutgoing, MessagesThatDoNotFitAreNotBuilt) {
    // register: 52 bytes of format around the two values; the 1024-byte
    // buffer holds at most 1023 characters.
    std::string probe;
    ASSERT_TRUE(BuildRegister("", "", &probe));
    // Measured from an empty message, so the limits below follow the format if it changes. Here it
    // comes to 49, which makes 974 characters the longest uid that fits beside an empty token.
    const size_t fixed = probe.size();

    // A refused message leaves the output as it was, unlike the relay frame builder, which clears
    // it. The marker makes that visible and is set again after each success.
    std::string text = "untouched";
    ASSERT_TRUE(BuildRegister(std::string(1023 - fixed, 'x'), "", &text));
    EXPECT_EQ(text.size(), 1023u);
    text = "untouched";
    // One character more than the call above, which puts the limit exactly between 1023 and 1024.
    EXPECT_FALSE(BuildRegister(std::string(1024 - fixed, 'x'), "", &text));
    EXPECT_EQ(text, "untouched");
    // Escaping counts: 512 quotes become 1024 characters.
    EXPECT_FALSE(BuildRegister(std::string(512, '"'), "", &text));
    // The marker survived both refusals, the plain one and the one caused by escaping.
    EXPECT_EQ(text, "untouched");

    // The start commands and "rtc_sdp" have 10240 bytes.
    ASSERT_TRUE(BuildStartGame(S, K, 1, "", &probe));
    // Measured again, because the names, the quotes and "control_version" make this fixed part
    // longer than that of register.
    const size_t startFixed = probe.size();
    // 10239 characters and the terminating zero fill the 10240 bytes; one more character is
    // refused.
    EXPECT_TRUE(BuildStartGame(S, K, 1, std::string(10239 - startFixed, 'c'), &text));
    EXPECT_EQ(text.size(), 10239u);
    EXPECT_FALSE(BuildStartGame(S, K, 1, std::string(10240 - startFixed, 'c'), &text));
    // 5000 characters would never fit in 1024 bytes, so this shows that takePlayGame has the large
    // buffer too.
    EXPECT_TRUE(BuildTakePlayGame(S, K, 1, std::string(5000, 'c'), &text));
    // The offer counts in full against the same buffer: 9000 characters leave room for the
    // envelope, while 10240 use up the buffer on their own.
    EXPECT_TRUE(BuildRtcOffer(S, K, "{\"sdp\":\"" + std::string(9000, 'v') + "\"}", &text));
    EXPECT_FALSE(BuildRtcOffer(S, K, "{\"sdp\":\"" + std::string(10240, 'v') + "\"}", &text));
    // The in-game commands have 1024.
    EXPECT_FALSE(BuildSetRateLevel(S, K, std::string(1000, 'c'), &text));
    // 1000 characters are below the limit by themselves; the names and quotes around them carry
    // the message past 1023.
    EXPECT_FALSE(BuildRestartGame(S, K, std::string(1000, 't'), "1", &text));
}

// Offers and candidates go into the message unquoted, so escaping cannot protect it. They are
// parsed first, and anything but one complete value is refused; otherwise a text could close the
// body and add members of its own.
TEST(SignalOutgoing, StreamingTextsMustBeOneJsonValue) {
    std::string text = "untouched";
    // An offer must be an object. The fifth text is the dangerous one: pasted in unchecked, it
    // would end the body and add a second "to" to the message.
    const char* badOffers[] = {
        "",
        "   ",
        "[1]",                                    // not an object
        "\"offer\"",                              // not an object
        "{\"type\":\"offer\"},\"to\":\"evil\"",   // a second value after the object
        "{\"type\":\"offer\"}}",                  // unbalanced
        "{\"type\":\"offer\"",                    // cut off
        "{\"type\":\"offer\"} /* note */",        // comment
        "{'type':'offer'}",                       // single quotes
        "{\"type\":\"offer\",}",                  // trailing comma
        "{\"type\":\"off\x01\"}",                 // control character
    };
    for (const char* offer : badOffers) {
        EXPECT_FALSE(BuildRtcOffer(S, K, offer, &text)) << offer;
    }
    // Checked once after the loop: as no call may write the output, one changed text would show
    // here.
    EXPECT_EQ(text, "untouched");
    // Starts with a valid number, so a reader that stops after the first value would accept it.
    // The rest has to be looked at too.
    EXPECT_FALSE(BuildRtcCandidate(S, K, "1}, \"id\":\"x\"", &text));
    EXPECT_FALSE(BuildRtcCandidate(S, K, "", &text));
    // With its envelope this comes to about 10080 characters and would fit in the buffer, so it is
    // the depth of the nesting that is refused. jsoncpp reports too deep a nesting by throwing,
    // and the caller must still get a plain false.
    EXPECT_FALSE(BuildRtcCandidate(S, K, std::string(5000, '[') + std::string(5000, ']'), &text));

    // Blanks around the value and any JSON value as a candidate are fine;
    // the text goes in as it stands.
    ASSERT_TRUE(BuildRtcOffer(S, K, "\r\n {\"type\" : \"offer\"}\n", &text));
    // The blanks and line breaks around the offer are kept, because the checked text itself is
    // inserted and not a rewritten form of it.
    EXPECT_EQ(text, "{\"id\":\"rtc_sdp\",\"from\":\"SN01\",\"to\":\"GK01\",\"body\":\r\n {\"type\" : \"offer\"}\n}");
    ASSERT_TRUE(BuildRtcCandidate(S, K, "\"candidate:1 1 tcp\"", &text));
    // Unlike an offer, a candidate may be a bare string. It keeps its own quotes, and the builder
    // wraps it in an object with the type.
    EXPECT_EQ(text,
              R"({"id":"rtc_sdp","from":"SN01","to":"GK01","body":{"type":"candidate","sdp":"candidate:1 1 tcp"}})");
}

TEST(SignalOutgoing, StartCommandByGameType) {
    // Types 1, 2, 3 and 6 are the ones that have a command. Type 6 uses the short restart, which
    // drops both the number 2 and the config "p".
    struct {
        int type;
        std::string expected;
    } cases[] = {
        {1, R"({"id":"start_game","from":"SN01","to":"GK01","gp_num":"2","play_config":"p","control_version":"2.0"})"},
        {2, R"({"id":"takePlayGame","from":"SN01","to":"GK01","gp_num":"2","play_config":"p"})"},
        {3, R"({"id":"reconPlayGame","from":"SN01","to":"GK01","gp_num":"2","play_config":"p"})"},
        {6, R"({"id":"restart_game","from":"SN01","to":"GK01"})"},
    };
    for (const auto& c : cases) {
        // The error text is written on failure only, so "none" has to survive a success.
        std::string text, error = "none";
        EXPECT_TRUE(BuildStartCmd(c.type, S, K, 2, "p", &text, &error));
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(error, "none");
        // The command's id, which its reply carries too.
        ASSERT_NE(StartCmdId(c.type), nullptr);
        // rfind with position 0 looks only at the start of the text. This ties StartCmdId to the
        // id the builder really writes, so the two cannot drift apart; a reply is matched by that
        // id.
        EXPECT_EQ(c.expected.rfind(std::string("{\"id\":\"") + StartCmdId(c.type) + "\",", 0), 0u) << c.expected;
    }
    // The gaps between the valid types, and the values on either side, have neither an id nor a
    // command. The error names the type, and the output is not touched.
    for (int type : {0, 4, 5, 7, -1}) {
        EXPECT_EQ(StartCmdId(type), nullptr);
        std::string text = "untouched", error;
        EXPECT_FALSE(BuildStartCmd(type, S, K, 2, "p", &text, &error));
        EXPECT_EQ(error, "game type is error. type = " + std::to_string(type));
        EXPECT_EQ(text, "untouched");
    }
    std::string text, error;
    // A valid type can still fail on length. The error then names the command's id instead of the
    // type, so the two causes can be told apart.
    EXPECT_FALSE(BuildStartCmd(1, S, K, 2, std::string(10240, 'p'), &text, &error));
    EXPECT_EQ(error, "message too long. id = start_game");
}

// --- incoming -------------------------------------------------------------------

T_SignalMessage Parsed(const std::string& text) {
    T_SignalMessage msg;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. After a
    // failure the caller goes on with whatever the record holds.
    EXPECT_EQ(ParseSignalMessage(text, &msg), emSignalParsed) << text;
    return msg;
}

TEST(SignalIncoming, EnvelopeAndIds) {
    T_SignalMessage msg;
    // Put in beforehand to show that none of the failing parses below writes to the record.
    msg.id = "kept";
    EXPECT_EQ(ParseSignalMessage("not json", &msg), emSignalNotJson);
    EXPECT_EQ(ParseSignalMessage("", &msg), emSignalNotJson);
    // Balanced but nested 3000 deep. It must come back as "not JSON", although jsoncpp signals
    // this by throwing and not by an ordinary parse error.
    EXPECT_EQ(ParseSignalMessage(std::string(3000, '[') + std::string(3000, ']'), &msg), emSignalNotJson);
    // Valid JSON without a usable id is a separate result: the id is missing, is an object, or the
    // top level is an array.
    EXPECT_EQ(ParseSignalMessage(R"({"from":"a"})", &msg), emSignalNoId);
    EXPECT_EQ(ParseSignalMessage(R"({"id":{"x":1}})", &msg), emSignalNoId);
    EXPECT_EQ(ParseSignalMessage(R"(["id"])", &msg), emSignalNoId);
    EXPECT_EQ(msg.id, "kept");

    msg = Parsed(R"({"id":"stop_game_ack","from":"GK01","to":"SN01"})");
    EXPECT_EQ(msg.id, "stop_game_ack");
    // Both ends have to match: "from" is the other side and "to" is this client. One wrong name on
    // either side is enough to refuse the message.
    EXPECT_TRUE(IsFromPeer(msg, "GK01", "SN01"));
    EXPECT_FALSE(IsFromPeer(msg, "GK02", "SN01"));
    EXPECT_FALSE(IsFromPeer(msg, "GK01", "SN02"));

    // A missing or unreadable "from"/"to" is empty; scalars count in text form.
    msg = Parsed(R"({"id":5,"from":[1],"to":12})");
    EXPECT_EQ(msg.id, "5");
    // An array has no text form, so "from" counts as empty, while the number 12 becomes "12".
    // Parsing still succeeds, since only the id is required.
    EXPECT_EQ(msg.from, "");
    EXPECT_EQ(msg.to, "12");
    // The comparison is plain equality, so an empty expected peer matches a message without a
    // readable "from". A caller that wants a real peer must not pass an empty name.
    EXPECT_TRUE(IsFromPeer(msg, "", "12"));

    // Several ids share one kind: the three start commands are answered under their own names, and
    // uniltrans is taken with or without "_ack". Case matters, and an outgoing id such as
    // "register" is not known as an incoming one.
    struct {
        const char* id;
        E_SIGNAL_ID kind;
    } ids[] = {
        {"register_ack", emSignalRegisterAck},   {"ping_ack", emSignalPingAck},
        {"start_game", emSignalStartGameAck},    {"takePlayGame", emSignalStartGameAck},
        {"reconPlayGame", emSignalStartGameAck}, {"restart_game", emSignalRestartGame},
        {"rtc_sdp", emSignalRtcSdp},             {"stop_game_ack", emSignalStopGameAck},
        {"set_rate_level", emSignalSetRateLevel}, {"server_warning", emSignalServerWarning},
        {"server_err", emSignalServerErr},       {"stop_session", emSignalStopSession},
        {"set_hang_up_timer", emSignalSetHangUpTimer}, {"taken_away", emSignalTakenAway},
        {"monitor", emSignalMonitor},            {"manual_save", emSignalManualSave},
        {"uniltrans_ack", emSignalUniltransAck}, {"uniltrans", emSignalUniltransAck},
        {"register", emSignalOther},             {"Start_game", emSignalOther},
        {"", emSignalOther},
    };
    for (const auto& c : ids) EXPECT_EQ(SignalIdOf(c.id), c.kind) << c.id;
}

// A reply is read from the body alone; code and msg at the top level do not count. The result is
// true exactly when a code could be read, and a missing msg is no failure. The flags tell the
// caller what was there.
TEST(SignalIncoming, Replies) {
    struct {
        const char* text;
        bool ok, hasBody, hasCode, hasMsg;
        int code;
        const char* msg;
    } cases[] = {
        {R"({"id":"set_rate_level","body":{"code":200,"msg":"ok"}})", true, true, true, true, 200, "ok"},
        {R"({"id":"set_rate_level","body":{"code":"200","msg":7}})", true, true, true, true, 200, "7"},
        {R"({"id":"server_err","body":{"code":511}})", true, true, true, false, 511, ""},
        {R"({"id":"server_err","body":{"code":"5x","msg":"m"}})", false, true, false, true, 0, "m"},
        {R"({"id":"server_err","body":{"code":[200],"msg":{"a":1}}})", false, true, false, false, 0, ""},
        {R"({"id":"server_err","body":"code"})", false, true, false, false, 0, ""},
        {R"({"id":"set_rate_level"})", false, false, false, false, 0, ""},
        {R"({"id":"set_rate_level","code":200,"msg":"top"})", false, false, false, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        T_SignalReply reply;
        // A stale code that must be gone even when the message has none; it is reset to 0 before
        // reading.
        reply.code = 99;
        EXPECT_EQ(ReadSignalReply(Parsed(c.text), &reply), c.ok);
        EXPECT_EQ(reply.hasBody, c.hasBody);
        EXPECT_EQ(reply.hasCode, c.hasCode);
        EXPECT_EQ(reply.hasMsg, c.hasMsg);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(reply.msg, c.msg);
    }
}

// The opposite of the other replies: code and msg stand at the top level here, and a body is
// ignored.
TEST(SignalIncoming, RegisterAck) {
    // One record serves all the calls, so each check also shows that nothing is left from the
    // message before.
    T_RegisterAck ack;
    EXPECT_TRUE(ReadRegisterAck(Parsed(R"({"id":"register_ack","code":200,"msg":"ok"})"), &ack));
    EXPECT_EQ(ack.code, 200);
    EXPECT_EQ(ack.msg, "ok");
    EXPECT_TRUE(ReadRegisterAck(Parsed(R"({"id":"register_ack","code":"403"})"), &ack));
    EXPECT_EQ(ack.code, 403);
    // This message has no msg, while the one before it had "ok", so the flag must have been
    // cleared.
    EXPECT_FALSE(ack.hasMsg);
    // A code inside a body does not count.
    EXPECT_FALSE(ReadRegisterAck(Parsed(R"({"id":"register_ack","body":{"code":200,"msg":"ok"}})"), &ack));
    EXPECT_FALSE(ack.hasCode);
    EXPECT_FALSE(ack.hasMsg);
    // A text that is no number makes the code unreadable, which fails like a missing one.
    EXPECT_FALSE(ReadRegisterAck(Parsed(R"({"id":"register_ack","code":"ok"})"), &ack));
}

// True means only that the reply could be read: a code of 500 is still true, and the caller has to
// look at the code.
TEST(SignalIncoming, StartGameAck) {
    struct {
        const char* text;
        bool ok;
        int code;
        int version;
    } cases[] = {
        {R"({"id":"start_game","body":{"code":200,"msg":"","control_version":"2.0"}})", true, 200, 2},
        {R"({"id":"start_game","body":{"code":200,"control_version":2.0}})", true, 200, 1},  // the number 2
        {R"({"id":"start_game","body":{"code":200,"control_version":"2"}})", true, 200, 1},
        {R"({"id":"takePlayGame","body":{"code":200}})", true, 200, 1},
        {R"({"id":"reconPlayGame","body":{"code":500,"control_version":"2.0"}})", true, 500, 2},
        {R"({"id":"start_game","body":{"control_version":"2.0"}})", false, 0, 2},
        {R"({"id":"start_game","control_version":"2.0"})", false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        T_StartGameAck ack;
        EXPECT_EQ(ReadStartGameAck(Parsed(c.text), &ack), c.ok);
        EXPECT_EQ(ack.reply.code, c.code);
        EXPECT_EQ(ack.protocolVersion, c.version);
    }
}

TEST(SignalIncoming, RtcSdp) {
    T_RtcSdp sdp;
    // For an answer the text is the whole body, type and sdp together. For any other type it is
    // the sdp member alone.
    ASSERT_TRUE(ReadRtcSdp(Parsed(R"({"id":"rtc_sdp","body":{"type":"answer","sdp":"v=0\r\n"}})"), &sdp));
    EXPECT_TRUE(sdp.isAnswer);
    Json::Value back;
    ASSERT_TRUE(ParseStrict(sdp.text, &back));
    EXPECT_EQ(back["type"].asString(), "answer");
    EXPECT_EQ(back["sdp"].asString(), "v=0\r\n");
    // The line feed within the sdp is escaped as \n in JSON, so a real one can only come from the
    // indentation. A check that compares this text byte for byte would have to allow for it.
    EXPECT_NE(sdp.text.find('\n'), std::string::npos);  // the indented writer

    ASSERT_TRUE(ReadRtcSdp(
        Parsed(R"({"id":"rtc_sdp","body":{"type":"candidate","sdp":{"candidate":"c","sdpMLineIndex":0}}})"), &sdp));
    EXPECT_FALSE(sdp.isAnswer);
    EXPECT_EQ(sdp.type, "candidate");
    ASSERT_TRUE(ParseStrict(sdp.text, &back));
    EXPECT_EQ(back["candidate"].asString(), "c");
    // Without "type" in the result, it is clear that only the inner object was written and not the
    // body around it.
    EXPECT_FALSE(back.isMember("type"));

    ASSERT_TRUE(ReadRtcSdp(Parsed(R"({"id":"rtc_sdp","body":{"type":"x","sdp":"cand"}})"), &sdp));
    // An sdp that is a plain string keeps its quotes, as the text is JSON and not the bare value.
    // The type "x" passes too: only "answer" is treated differently. Compared directly because the
    // strict parse refuses a string at the top level.
    EXPECT_EQ(sdp.text, "\"cand\"");

    // From here each message gets one step further before it fails: no body, no type, a type that
    // is an object, no sdp. The flags say which step it was, and as the record is used again they
    // must be reset by each call.
    EXPECT_FALSE(ReadRtcSdp(Parsed(R"({"id":"rtc_sdp"})"), &sdp));
    EXPECT_FALSE(sdp.hasBody);
    EXPECT_FALSE(ReadRtcSdp(Parsed(R"({"id":"rtc_sdp","body":{"sdp":"x"}})"), &sdp));
    EXPECT_TRUE(sdp.hasBody);
    EXPECT_FALSE(sdp.hasType);
    EXPECT_FALSE(ReadRtcSdp(Parsed(R"({"id":"rtc_sdp","body":{"type":{},"sdp":"x"}})"), &sdp));
    EXPECT_FALSE(sdp.hasType);
    EXPECT_FALSE(ReadRtcSdp(Parsed(R"({"id":"rtc_sdp","body":{"type":"candidate"}})"), &sdp));
    EXPECT_TRUE(sdp.hasType);
    EXPECT_FALSE(sdp.hasSdp);
    // The text of the earlier candidate must not be left over when there is no sdp.
    EXPECT_TRUE(sdp.text.empty());
    // A body that is an array has no members to read and is refused, not treated as an empty
    // object.
    EXPECT_FALSE(ReadRtcSdp(Parsed(R"({"id":"rtc_sdp","body":[1,2]})"), &sdp));
}

// One id carries two replies: a count in the top-level "monitor" member, or the result of a switch
// in the body. The count goes first.
TEST(SignalIncoming, Monitor) {
    T_MonitorReply m;
    ASSERT_TRUE(ReadMonitor(Parsed(R"({"id":"monitor","monitor":2,"body":{"code":500}})"), &m));
    EXPECT_TRUE(m.hasCount);
    EXPECT_EQ(m.count, 2);
    EXPECT_FALSE(m.reply.hasBody);  // the body is not read for a count

    // The count may be text, under the same rule as a code: "3" is read and "two" further down is
    // not.
    ASSERT_TRUE(ReadMonitor(Parsed(R"({"id":"monitor","monitor":"3"})"), &m));
    EXPECT_EQ(m.count, 3);

    ASSERT_TRUE(ReadMonitor(Parsed(R"({"id":"monitor","body":{"code":200,"msg":"switched"}})"), &m));
    // The flag was true after the message before, so the reader must clear it when there is no
    // count.
    EXPECT_FALSE(m.hasCount);
    EXPECT_EQ(m.reply.code, 200);
    EXPECT_EQ(m.reply.msg, "switched");

    // An unreadable count fails the message and leaves no flag set, including the body flag that
    // the previous reply had set.
    EXPECT_FALSE(ReadMonitor(Parsed(R"({"id":"monitor","monitor":"two"})"), &m));
    EXPECT_FALSE(m.hasCount);
    EXPECT_FALSE(m.reply.hasBody);
    EXPECT_FALSE(ReadMonitor(Parsed(R"({"id":"monitor","body":{}})"), &m));
    // An empty body differs from none: it is there but has no code, so the reading fails with
    // hasBody true.
    EXPECT_TRUE(m.reply.hasBody);
}

// Needs both a code and a type. The type tells which request is being answered, as the mapping and
// unmapping replies share one id.
TEST(SignalIncoming, UniltransAck) {
    T_UniltransAck ack;
    ASSERT_TRUE(ReadUniltransAck(Parsed(R"({"id":"uniltrans_ack","body":{"code":200,"msg":"","type":"DirMappingRet"}})"), &ack));
    EXPECT_EQ(ack.type, "DirMappingRet");
    EXPECT_EQ(ack.reply.code, 200);
    // Arrives under "uniltrans" and with the code as text; both forms lead to the same record.
    ASSERT_TRUE(ReadUniltransAck(Parsed(R"({"id":"uniltrans","body":{"code":"404","type":"DelMappingRet"}})"), &ack));
    EXPECT_EQ(ack.type, "DelMappingRet");
    EXPECT_EQ(ack.reply.code, 404);

    // Code and type are read independently: when one is missing the result is false, but the other
    // is still filled in and flagged.
    EXPECT_FALSE(ReadUniltransAck(Parsed(R"({"id":"uniltrans","body":{"code":200}})"), &ack));
    EXPECT_TRUE(ack.reply.hasCode);
    EXPECT_FALSE(ack.hasType);
    EXPECT_FALSE(ReadUniltransAck(Parsed(R"({"id":"uniltrans","body":{"type":"DirMappingRet"}})"), &ack));
    EXPECT_FALSE(ack.reply.hasCode);
    EXPECT_TRUE(ack.hasType);
    // Without a body neither of the two can be read, so the message fails as a whole.
    EXPECT_FALSE(ReadUniltransAck(Parsed(R"({"id":"uniltrans"})"), &ack));
}

}  // namespace
