/*
 * Builds the outgoing JSON signalling messages from fixed formats and takes the incoming ones
 * apart. The Build functions rely on Fill, which puts the arguments in, applies the size limit and
 * writes *out only on success. An incoming text goes through ParseSignalMessage first, which
 * stores the parsed root; the Read functions then pick their parts from that root. They collect
 * them in a fresh local record and move it out at the end, so *out is replaced even when they
 * return false.
 */
#include "SignalMessages.h"

#include "JsonGetters.h"

#include <cstdio>
#include <initializer_list>
#include <memory>

namespace signalmsg {

namespace {

// One value for a format: %s a text (escaped), %d an int, %j JSON inserted as
// it stands (checked by the caller).
struct Arg {
    // Text and RawJson use the same pointer; the kind alone decides whether Fill escapes the text.
    enum Kind { Text, Int, RawJson } kind;
    // Points at the caller's string without copying it, so that string must live until Fill
    // returns. The Build functions' parameters do.
    const std::string* text = nullptr;
    int number = 0;

    // The two converting constructors let a call list plain strings and ints in braces, as in
    // {serial, key, gamepadCount}.
    Arg(const std::string& s) : kind(Text), text(&s) {}  // NOLINT: implicit on purpose
    Arg(int n) : kind(Int), number(n) {}                 // NOLINT
    // Fill inserts this text unescaped, so it has to pass IsSingleJsonValue first.
    static Arg Raw(const std::string& s) {
        Arg a(s);
        a.kind = RawJson;
        return a;
    }
};

// Fills the format. The text must fit a buffer of bufferSize bytes with its
// terminating zero; otherwise false and *out unchanged.
bool Fill(const char* format, std::initializer_list<Arg> args, size_t bufferSize, std::string* out) {
    std::string text;
    text.reserve(256);
    auto next = args.begin();
    for (const char* p = format; *p != '\0'; ++p) {
        // Reading p[1] stays in bounds: p[0] is not the terminator, so p[1] is at worst the
        // terminator itself. A percent sign before any other character is copied as it stands.
        if (p[0] != '%' || (p[1] != 's' && p[1] != 'd' && p[1] != 'j')) {
            text += *p;
            continue;
        }
        // Steps onto the letter; the loop's own increment then steps past it.
        ++p;
        if (next == args.end()) return false;  // a format/argument mismatch in this file
        const Arg& a = *next++;
        switch (a.kind) {
            case Arg::Text: text += EscapeJsonText(*a.text); break;
            case Arg::Int: text += std::to_string(a.number); break;
            case Arg::RawJson: text += *a.text; break;
        }
        // The terminating zero needs one byte, so a limit of 10 allows 9 characters. Testing after
        // each argument stops a long message early; fixed text after the last argument is caught
        // by the final test.
        if (text.size() >= bufferSize) return false;
    }
    // Arguments left over mean that the format and the list don't match, which fails just as too
    // few arguments do.
    if (next != args.end() || text.size() >= bufferSize) return false;
    *out = std::move(text);
    return true;
}

// Narrower than std::isspace, which also takes the vertical tab and the form feed; JSON allows
// neither between its tokens.
bool IsJsonBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads the member as a text; empty when missing or not a scalar.
std::string TextOf(const Json::Value& object, const char* key) {
    std::string value;
    if (!GetStringFromWord(object, key, value)) value.clear();
    return value;
}

// The object test comes first because isMember must not be called on an array or a scalar. On
// failure *out keeps its value, so the record's own default stands.
bool IntOf(const Json::Value& object, const char* key, int* out) {
    if (!object.isObject() || !object.isMember(key)) return false;
    int value = 0;
    if (!GetIntFromJson(object[key], &value)) return false;
    *out = value;
    return true;
}

// The text is written anew from the parsed value, so its spacing and member order can differ from
// what was received.
std::string WriteIndented(const Json::Value& value) {
    Json::StreamWriterBuilder builder;  // indented with tabs
    return Json::writeString(builder, value);
}

}  // namespace

// Gives the inside of a JSON string, without the surrounding quotes. Bytes from 0x20 up, those of
// multi-byte characters included, pass unchanged apart from the quote and the backslash, so the
// text keeps its encoding.
std::string EscapeJsonText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        // Where char is signed, a byte such as 0xE4 would be negative and wrongly count as a
        // control character below.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

// Guards the texts that are inserted raw. Such a text must be exactly one complete value, or its
// remainder would become part of the message around it: {"a":1} passes, while {"a":1},"b":2 fails
// on the extra content.
bool IsSingleJsonValue(const std::string& text, bool needObject) {
    // This covers the whole text, the insides of strings included, before the parser sees it.
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 && !IsJsonBlank(c)) return false;
    }
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // These two settings must come after strictMode, which sets both of them to true.
    builder["strictRoot"] = false;  // a candidate may be any JSON value
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return false;
    } catch (const std::exception&) {  // nesting deeper than the reader's limit
        return false;
    }
    if (needObject && !value.isObject()) return false;
    // strictMode fails on extra content after the value; an empty or
    // blank-only text gives no value at all.
    size_t i = 0;
    while (i < text.size() && IsJsonBlank(static_cast<unsigned char>(text[i]))) i++;
    return i < text.size();
}

// --- to the message server ---------------------------------------------------

bool BuildRegister(const std::string& serial, const std::string& token, std::string* out) {
    // Arguments match placeholders by position alone. Swapping serial and token would still
    // compile and would send each under the other's key.
    return Fill("{\"id\":\"register\",\"type\":\"ua\",\"uid\":\"%s\",\"token\":\"%s\"}", {serial, token},
                kMsgBufferSize, out);
}

bool BuildPing(const std::string& serial, const std::string& scId, const std::string& roomId, std::string* out) {
    // The status is part of the format. An empty scId or roomId still sends its member, with an
    // empty text.
    return Fill(
        "{\"id\":\"ping\",\"type\":\"ua\",\"uid\":\"%s\",\"status\":\"gaming\",\"sc_id\":\"%s\",\"room_id\":\"%s\"}",
        {serial, scId, roomId}, kMsgBufferSize, out);
}

// --- session control -----------------------------------------------------------

bool BuildStartGame(const std::string& serial, const std::string& key, int gamepadCount,
                    const std::string& playConfig, std::string* out) {
    // Wire text fixed by the design.
    return Fill("{\"id\":\"start_game\",\"from\":\"%s\",\"to\":\"%s\",\"gp_num\":\"%d\",\"play_config\":\"%s\","
                "\"control_version\":\"2.0\"}",
                {serial, key, gamepadCount, playConfig}, kLargeMsgBufferSize, out);
}

// Same members as the start message except for control_version, which is not sent here. The pad
// count stands in quotes and so travels as a text: 2 gives "gp_num":"2". The play config is
// escaped into a text as well, so {"a":1} arrives as a string holding JSON and not as a nested
// object.
bool BuildTakePlayGame(const std::string& serial, const std::string& key, int gamepadCount,
                       const std::string& playConfig, std::string* out) {
    // Wire text fixed by the design.
    return Fill("{\"id\":\"takePlayGame\",\"from\":\"%s\",\"to\":\"%s\",\"gp_num\":\"%d\",\"play_config\":\"%s\"}",
                {serial, key, gamepadCount, playConfig}, kLargeMsgBufferSize, out);
}

// Differs from BuildTakePlayGame in the id alone.
bool BuildReconPlayGame(const std::string& serial, const std::string& key, int gamepadCount,
                        const std::string& playConfig, std::string* out) {
    // Wire text fixed by the design.
    return Fill("{\"id\":\"reconPlayGame\",\"from\":\"%s\",\"to\":\"%s\",\"gp_num\":\"%d\",\"play_config\":\"%s\"}",
                {serial, key, gamepadCount, playConfig}, kLargeMsgBufferSize, out);
}

// Shares its id with BuildRestartGame but leaves out the two save members. BuildStartCmd uses this
// form for game type 6.
bool BuildRestartGameShort(const std::string& serial, const std::string& key, std::string* out) {
    return Fill("{\"id\":\"restart_game\",\"from\":\"%s\",\"to\":\"%s\"}", {serial, key}, kLargeMsgBufferSize, out);
}

bool BuildRestartGame(const std::string& serial, const std::string& key, const std::string& saveTime,
                      const std::string& saveEnable, std::string* out) {
    // Both save values are sent as texts.
    return Fill("{\"id\":\"restart_game\",\"from\":\"%s\",\"to\":\"%s\",\"save_time\":\"%s\",\"save_enable\":\"%s\"}",
                {serial, key, saveTime, saveEnable}, kMsgBufferSize, out);
}

bool BuildStopGame(const std::string& serial, const std::string& key, std::string* out) {
    // Wire text fixed by the design.
    return Fill("{\"id\":\"stop_game\",\"from\": \"%s\",\"to\":\"%s\"}", {serial, key}, kMsgBufferSize, out);
}

bool BuildRtcOffer(const std::string& serial, const std::string& key, const std::string& offerJson, std::string* out) {
    // The offer becomes the whole "body", which must be an object; an offer that is not one fails
    // here before anything is built.
    if (!IsSingleJsonValue(offerJson, true)) return false;
    return Fill("{\"id\":\"rtc_sdp\",\"from\":\"%s\",\"to\":\"%s\",\"body\":%j}", {serial, key, Arg::Raw(offerJson)},
                kLargeMsgBufferSize, out);
}

bool BuildRtcCandidate(const std::string& serial, const std::string& key, const std::string& candidateJson,
                       std::string* out) {
    // The candidate only fills the "sdp" member, so any JSON value will do, a plain string
    // included.
    if (!IsSingleJsonValue(candidateJson, false)) return false;
    return Fill("{\"id\":\"rtc_sdp\",\"from\":\"%s\",\"to\":\"%s\",\"body\":{\"type\":\"candidate\",\"sdp\":%j}}",
                {serial, key, Arg::Raw(candidateJson)}, kLargeMsgBufferSize, out);
}

// Keep these numbers in step with the switch in BuildStartCmd. A type added only here would land
// in that switch's default and send a restart.
const char* StartCmdId(int gameType) {
    // Wire texts fixed by the design.
    switch (gameType) {
        case 1: return "start_game";
        case 2: return "takePlayGame";
        case 3: return "reconPlayGame";
        case 6: return "restart_game";
        default: return nullptr;
    }
}

// One entry for the four start types. For type 6 the pad count and the play config are ignored.
// The error text is written only on failure, and the pointer may be null.
bool BuildStartCmd(int gameType, const std::string& serial, const std::string& key, int gamepadCount,
                   const std::string& playConfig, std::string* out, std::string* error) {
    const char* id = StartCmdId(gameType);
    if (id == nullptr) {
        // Log text fixed by the design.
        if (error != nullptr) *error = "game type is error. type = " + std::to_string(gameType);
        return false;
    }
    bool built = false;
    switch (gameType) {
        case 1: built = BuildStartGame(serial, key, gamepadCount, playConfig, out); break;
        case 2: built = BuildTakePlayGame(serial, key, gamepadCount, playConfig, out); break;
        case 3: built = BuildReconPlayGame(serial, key, gamepadCount, playConfig, out); break;
        // Only type 6 gets here, since StartCmdId has already refused the other values.
        default: built = BuildRestartGameShort(serial, key, out); break;
    }
    // These formats match their argument lists and hold no raw JSON, so exceeding the size limit
    // is the one way the build can fail.
    if (!built && error != nullptr) *error = std::string("message too long. id = ") + id;
    return built;
}

// --- in-game commands ----------------------------------------------------------

bool BuildSetHangUpTimer(const std::string& serial, const std::string& key, const std::string& config,
                         std::string* out) {
    // The config is escaped into a text; a config that is itself JSON arrives as a string, not as
    // a nested object. The same holds for the three config commands that follow, which differ in
    // id and member name.
    return Fill("{\"id\":\"set_hang_up_timer\",\"from\":\"%s\",\"to\":\"%s\",\"hang_up_config\":\"%s\"}",
                {serial, key, config}, kMsgBufferSize, out);
}

bool BuildSetRateLevel(const std::string& serial, const std::string& key, const std::string& config,
                       std::string* out) {
    return Fill("{\"id\":\"set_rate_level\",\"from\":\"%s\",\"to\":\"%s\",\"level_config\":\"%s\"}",
                {serial, key, config}, kMsgBufferSize, out);
}

bool BuildSetHandleEnable(const std::string& serial, const std::string& key, const std::string& config,
                          std::string* out) {
    return Fill("{\"id\":\"set_handle_enable\",\"from\":\"%s\",\"to\":\"%s\",\"handle_config\":\"%s\"}",
                {serial, key, config}, kMsgBufferSize, out);
}

bool BuildManualSave(const std::string& serial, const std::string& key, const std::string& config, std::string* out) {
    return Fill("{\"id\":\"manual_save\",\"from\":\"%s\",\"to\":\"%s\",\"save_config\":\"%s\"}", {serial, key, config},
                kMsgBufferSize, out);
}

bool BuildMonitorGet(const std::string& serial, const std::string& key, std::string* out) {
    // Getting and setting share the id "monitor" and are told apart by "opt".
    return Fill("{\"id\":\"monitor\",\"from\":\"%s\",\"to\":\"%s\",\"opt\":\"get\"}", {serial, key}, kMsgBufferSize,
                out);
}

// The monitor number stands in quotes and travels as a text: 1 gives "monitorid":"1".
bool BuildMonitorSet(const std::string& serial, const std::string& key, int monitorId, std::string* out) {
    // Wire text fixed by the design.
    return Fill("{\"id\":\"monitor\",\"from\":\"%s\",\"to\":\"%s\",\"opt\":\"set\",\"monitorid\":\"%d\"}",
                {serial, key, monitorId}, kMsgBufferSize, out);
}

// Unlike the monitor number, the mode stands without quotes and is sent as a JSON number.
bool BuildMouseMode(const std::string& serial, const std::string& key, const std::string& scId, int mode,
                    std::string* out) {
    // Wire text fixed by the design.
    return Fill("{\"id\":\"mousemode\",\"from\":\"%s\",\"to\":\"%s\",\"sc_id\":\"%s\", \"mode\":%d}",
                {serial, key, scId, mode}, kMsgBufferSize, out);
}

bool BuildRunas(const std::string& serial, const std::string& key, const std::string& runPath,
                const std::string& runArgs, std::string* out) {
    // Escaping doubles the backslashes of a path: C:\g\a.exe is sent as C:\\g\\a.exe, and the
    // longer form counts towards the size limit.
    return Fill("{\"id\":\"runas\",\"from\":\"%s\",\"to\":\"%s\",\"run_path\":\"%s\",\"run_args\":\"%s\"}",
                {serial, key, runPath, runArgs}, kMsgBufferSize, out);
}

// The "uniltrans" messages share one envelope: the id and addresses stand outside, and "type"
// inside the body says what is carried.
bool BuildClipboardCtrl(const std::string& serial, const std::string& key, const std::string& config,
                        std::string* out) {
    // Wire text fixed by the design.
    return Fill("{\"id\":\"uniltrans\",\"from\": \"%s\",\"to\":\"%s\",\"body\":{\"type\":\"clipboardctrl\","
                "\"config\":\"%s\"}}",
                {serial, key, config}, kMsgBufferSize, out);
}

// --- input state and drive sharing -------------------------------------------

bool BuildDeviceState(const std::string& serial, const std::string& key, int capsLock, int numLock,
                      std::string* out) {
    // Wire text fixed by the design.
    return Fill("{\"id\":\"uniltrans\",\"from\": \"%s\",\"to\":\"%s\",\"body\":{\"type\":\"DeviceState\","
                "\"capslock\":%d,\"numlock\":%d}}",
                {serial, key, capsLock, numLock}, kMsgBufferSize, out);
}

// The port is sent as a number, the other values as texts. The tabs in the format lie between
// members, where JSON allows blanks; they are sent and count towards the size limit.
bool BuildDirMapping(const std::string& serial, const std::string& key, const std::string& config,
                     const std::string& ip, int port, const std::string& user, const std::string& password,
                     std::string* out) {
    // Wire text fixed by the design.
    return Fill("{\"id\":\"uniltrans\",\"from\": \"%s\",\"to\":\"%s\",\"body\":{\"type\":\"DirMapping\","
                "\t\t\t\t\t\t\"config\":\"%s\", \"ip\":\"%s\", \"port\":%d,"
                "\t\t\t\t\t\t\"user\":\"%s\",\"password\":\"%s\" }}",
                {serial, key, config, ip, port, user, password}, kMsgBufferSize, out);
}

// Has the same layout as the clipboard control message; only the body's type differs.
bool BuildDelMapping(const std::string& serial, const std::string& key, const std::string& config,
                     std::string* out) {
    // Wire text fixed by the design.
    return Fill("{\"id\":\"uniltrans\",\"from\": \"%s\",\"to\":\"%s\",\"body\":{\"type\":\"DelMapping\","
                "\"config\":\"%s\"}}",
                {serial, key, config}, kMsgBufferSize, out);
}

// --- incoming ------------------------------------------------------------------

E_SIGNAL_ID SignalIdOf(const std::string& id) {
    // The message ids below are fixed by the design.
    static const struct {
        const char* id;
        // Several ids may share one kind: the three start ids give the same acknowledgement kind,
        // and so do "uniltrans" and "uniltrans_ack". Code that must tell them apart has to look at
        // the id text.
        E_SIGNAL_ID kind;
    } kIds[] = {
        {"register_ack", emSignalRegisterAck},
        {"ping_ack", emSignalPingAck},
        {"start_game", emSignalStartGameAck},
        {"takePlayGame", emSignalStartGameAck},
        {"reconPlayGame", emSignalStartGameAck},
        {"restart_game", emSignalRestartGame},
        {"rtc_sdp", emSignalRtcSdp},
        {"stop_game_ack", emSignalStopGameAck},
        {"set_rate_level", emSignalSetRateLevel},
        {"server_warning", emSignalServerWarning},
        {"server_err", emSignalServerErr},
        {"stop_session", emSignalStopSession},
        {"set_hang_up_timer", emSignalSetHangUpTimer},
        {"taken_away", emSignalTakenAway},
        {"monitor", emSignalMonitor},
        {"manual_save", emSignalManualSave},
        {"uniltrans_ack", emSignalUniltransAck},
        {"uniltrans", emSignalUniltransAck},
    };
    // The comparison is exact and case-sensitive, so "Monitor" falls through to emSignalOther.
    for (const auto& entry : kIds) {
        if (id == entry.id) return entry.kind;
    }
    return emSignalOther;
}

// The two failures return before *out is touched. A missing "from" or "to" is no failure; it gives
// an empty text, and IsFromPeer can then sort the message out.
E_SIGNAL_PARSE ParseSignalMessage(const std::string& text, T_SignalMessage* out) {
    Json::Value root;
    if (!ParseJsonText(text, &root)) return emSignalNotJson;
    std::string id;
    if (!GetStringFromWord(root, "id", id)) return emSignalNoId;
    out->id = std::move(id);
    out->from = TextOf(root, "from");
    out->to = TextOf(root, "to");
    // The root is moved last, because the reads above still need it.
    out->root = std::move(root);
    return emSignalParsed;
}

// The addresses are reversed compared with the Build functions: an incoming message has the peer's
// key in "from" and the own serial in "to". Both must match exactly.
bool IsFromPeer(const T_SignalMessage& msg, const std::string& glKey, const std::string& serial) {
    return msg.from == glKey && msg.to == serial;
}

// True needs a body with a readable code, while the msg is optional. The has-flags tell what was
// found even on false: a body of {"msg":"x"} sets hasBody and hasMsg, fills msg and returns false.
bool ReadSignalReply(const T_SignalMessage& msg, T_SignalReply* out) {
    T_SignalReply reply;
    Json::Value body;
    reply.hasBody = GetValueFromJsonObject(msg.root, "body", &body);
    if (reply.hasBody) {
        reply.hasCode = IntOf(body, "code", &reply.code);
        reply.hasMsg = GetStringFromWord(body, "msg", reply.msg);
        if (!reply.hasMsg) reply.msg.clear();
    }
    *out = std::move(reply);
    return out->hasBody && out->hasCode;
}

// Here code and msg stand at the top of the message and not inside a "body", so ReadSignalReply
// can't be used.
bool ReadRegisterAck(const T_SignalMessage& msg, T_RegisterAck* out) {
    T_RegisterAck ack;
    ack.hasCode = IntOf(msg.root, "code", &ack.code);
    ack.hasMsg = GetStringFromWord(msg.root, "msg", ack.msg);
    if (!ack.hasMsg) ack.msg.clear();
    *out = std::move(ack);
    return out->hasCode;
}

// The result is that of the code/msg reply alone; a missing control_version doesn't fail the read.
// It only selects the protocol: exactly "2.0" gives version 2, while "2.1", or no such member,
// gives 1.
bool ReadStartGameAck(const T_SignalMessage& msg, T_StartGameAck* out) {
    T_StartGameAck ack;
    const bool ok = ReadSignalReply(msg, &ack.reply);
    Json::Value body;
    // The body is fetched a second time because ReadSignalReply keeps only the code and the msg.
    if (GetValueFromJsonObject(msg.root, "body", &body)) {
        ack.hasControlVersion = GetStringFromWord(body, "control_version", ack.controlVersion);
        if (!ack.hasControlVersion) ack.controlVersion.clear();
    }
    // Wire text fixed by the design.
    ack.protocolVersion = ack.hasControlVersion && ack.controlVersion == "2.0" ? 2 : 1;
    *out = std::move(ack);
    return ok;
}

// Handles both kinds of link message. For the type "answer" the text is the whole body; any other
// type is taken as a candidate, whose text is the "sdp" member alone.
bool ReadRtcSdp(const T_SignalMessage& msg, T_RtcSdp* out) {
    T_RtcSdp sdp;
    Json::Value body;
    sdp.hasBody = GetValueFromJsonObject(msg.root, "body", &body);
    if (sdp.hasBody) {
        sdp.hasType = GetStringFromWord(body, "type", sdp.type);
        if (!sdp.hasType) sdp.type.clear();
    }
    if (sdp.hasType) {
        sdp.isAnswer = sdp.type == "answer";
        if (sdp.isAnswer) {
            // The written text still holds the body's "type" member beside the rest.
            sdp.text = WriteIndented(body);
        } else {
            Json::Value candidate;
            sdp.hasSdp = GetValueFromJsonObject(body, "sdp", &candidate);
            if (sdp.hasSdp) sdp.text = WriteIndented(candidate);
        }
    }
    *out = std::move(sdp);
    // An answer is accepted without looking for an "sdp" member, and hasSdp is not set for it.
    return out->hasType && (out->isAnswer || out->hasSdp);
}

// The answer comes in two forms. {"monitor":2} at the top gives a count of 2 and leaves the nested
// reply at its defaults; without a readable count the message is read as a code/msg reply, and
// that result decides.
bool ReadMonitor(const T_SignalMessage& msg, T_MonitorReply* out) {
    T_MonitorReply reply;
    reply.hasCount = IntOf(msg.root, "monitor", &reply.count);
    bool ok = reply.hasCount;
    if (!reply.hasCount) {
        reply.count = 0;
        ok = ReadSignalReply(msg, &reply.reply);
    }
    *out = std::move(reply);
    return ok;
}

// True needs both a readable code and a type in the body. The type is read even when the code is
// missing, so the caller can still see which request the message belongs to.
bool ReadUniltransAck(const T_SignalMessage& msg, T_UniltransAck* out) {
    T_UniltransAck ack;
    const bool ok = ReadSignalReply(msg, &ack.reply);
    Json::Value body;
    if (GetValueFromJsonObject(msg.root, "body", &body)) {
        ack.hasType = GetStringFromWord(body, "type", ack.type);
        if (!ack.hasType) ack.type.clear();
    }
    *out = std::move(ack);
    return ok && out->hasType;
}

}  // namespace signalmsg
