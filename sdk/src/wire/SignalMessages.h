// The messages of the message-server connection: every outgoing message as a
// build function and every incoming message as a read into a record. No I/O.
//
// Outgoing messages keep the exact layout the message server and the game
// machine expect (member order, the blank after "from": in "stop_game" and
// "uniltrans", the blank before "mode", the tabs of "DirMapping"). Every text
// value is inserted as a JSON string with '"', '\' and the control characters
// escaped, so no value can end its string and add or override members; other
// bytes (UTF-8 or local code page) pass unchanged. The two "rtc_sdp" forms
// insert the streaming library's offer or candidate as JSON; it must be one
// complete JSON value (the offer an object) or nothing is built.
//
// A message is built in a buffer of 1024 bytes (10240 for the start commands
// and "rtc_sdp") including the terminating zero the senders used to keep: a
// message whose text would be longer than the buffer size minus one is not
// built. Every Build function returns false then and leaves *out unchanged.
//
// Directions: "ua" this client, "ms" the message server, "gs" the game machine.
// "from" of a message to the game machine is the device serial, "to" the game
// machine's key ("gl_key").
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>

namespace signalmsg {

constexpr size_t kMsgBufferSize = 1024;
constexpr size_t kLargeMsgBufferSize = 10240;  // start commands and "rtc_sdp"

// The text as the inside of a JSON string (RFC 8259): '"' and '\' get a
// backslash, \b \f \n \r \t their short escapes, other bytes below 0x20 \u00XX.
std::string EscapeJsonText(const std::string& text);

// True when the text is one complete JSON value and nothing else (blanks
// around it allowed): no comments, no single quotes, no trailing commas, no
// control characters outside the JSON blanks. With needObject, only an object.
bool IsSingleJsonValue(const std::string& text, bool needObject);

// --- to the message server ---------------------------------------------------
bool BuildRegister(const std::string& serial, const std::string& token, std::string* out);
bool BuildPing(const std::string& serial, const std::string& scId, const std::string& roomId, std::string* out);

// --- session control to the game machine -------------------------------------
// "gp_num" travels as a text; "start_game" ends with "control_version":"2.0".
bool BuildStartGame(const std::string& serial, const std::string& key, int gamepadCount,
                    const std::string& playConfig, std::string* out);
bool BuildTakePlayGame(const std::string& serial, const std::string& key, int gamepadCount,
                       const std::string& playConfig, std::string* out);
bool BuildReconPlayGame(const std::string& serial, const std::string& key, int gamepadCount,
                        const std::string& playConfig, std::string* out);
// "restart_game" as the start command of a session of game type restart.
bool BuildRestartGameShort(const std::string& serial, const std::string& key, std::string* out);
// "restart_game" with the save time and save switch of KQ_RestartGame.
bool BuildRestartGame(const std::string& serial, const std::string& key, const std::string& saveTime,
                      const std::string& saveEnable, std::string* out);
bool BuildStopGame(const std::string& serial, const std::string& key, std::string* out);
// The local offer goes in as the body object itself.
bool BuildRtcOffer(const std::string& serial, const std::string& key, const std::string& offerJson, std::string* out);
// One local candidate goes in as the "sdp" value.
bool BuildRtcCandidate(const std::string& serial, const std::string& key, const std::string& candidateJson,
                       std::string* out);

// The id of a game type's start command, which its reply carries too:
// 1 "start_game", 2 "takePlayGame", 3 "reconPlayGame", 6 "restart_game";
// null for any other type.
const char* StartCmdId(int gameType);

// The start command for a game type: 1 "start_game", 2 "takePlayGame",
// 3 "reconPlayGame", 6 the short "restart_game". Any other type: false with
// *error "game type is error. type = <type>". A message too long for its
// buffer: false with *error "message too long. id = <id>". *out is written
// only on success; error may be null.
bool BuildStartCmd(int gameType, const std::string& serial, const std::string& key, int gamepadCount,
                   const std::string& playConfig, std::string* out, std::string* error);

// --- in-game commands ----------------------------------------------------------
bool BuildSetHangUpTimer(const std::string& serial, const std::string& key, const std::string& config,
                         std::string* out);
bool BuildSetRateLevel(const std::string& serial, const std::string& key, const std::string& config,
                       std::string* out);
bool BuildSetHandleEnable(const std::string& serial, const std::string& key, const std::string& config,
                          std::string* out);
bool BuildManualSave(const std::string& serial, const std::string& key, const std::string& config, std::string* out);
// "monitor" count query ("opt":"get").
bool BuildMonitorGet(const std::string& serial, const std::string& key, std::string* out);
// "monitor" switch ("opt":"set"); "monitorid" travels as a text.
bool BuildMonitorSet(const std::string& serial, const std::string& key, int monitorId, std::string* out);
// "mode" travels as a number.
bool BuildMouseMode(const std::string& serial, const std::string& key, const std::string& scId, int mode,
                    std::string* out);
bool BuildRunas(const std::string& serial, const std::string& key, const std::string& runPath,
                const std::string& runArgs, std::string* out);
// "uniltrans" of type "clipboardctrl".
bool BuildClipboardCtrl(const std::string& serial, const std::string& key, const std::string& config,
                        std::string* out);

// --- input state and drive sharing -------------------------------------------
// "uniltrans" of type "DeviceState"; the lock states travel as numbers.
bool BuildDeviceState(const std::string& serial, const std::string& key, int capsLock, int numLock,
                      std::string* out);
// "uniltrans" of type "DirMapping"; "port" travels as a number.
bool BuildDirMapping(const std::string& serial, const std::string& key, const std::string& config,
                     const std::string& ip, int port, const std::string& user, const std::string& password,
                     std::string* out);
// "uniltrans" of type "DelMapping".
bool BuildDelMapping(const std::string& serial, const std::string& key, const std::string& config,
                     std::string* out);

// --- incoming ------------------------------------------------------------------

// The ids a session handles; emSignalOther for every other id.
enum E_SIGNAL_ID {
    emSignalOther = 0,
    emSignalRegisterAck,    // "register_ack"
    emSignalPingAck,        // "ping_ack"
    emSignalStartGameAck,   // "start_game", "takePlayGame", "reconPlayGame"
    emSignalRestartGame,    // "restart_game"
    emSignalRtcSdp,         // "rtc_sdp"
    emSignalStopGameAck,    // "stop_game_ack"
    emSignalSetRateLevel,   // "set_rate_level"
    emSignalServerWarning,  // "server_warning"
    emSignalServerErr,      // "server_err"
    emSignalStopSession,    // "stop_session"
    emSignalSetHangUpTimer, // "set_hang_up_timer"
    emSignalTakenAway,      // "taken_away"
    emSignalMonitor,        // "monitor"
    emSignalManualSave,     // "manual_save"
    emSignalUniltransAck,   // "uniltrans_ack", "uniltrans"
};
E_SIGNAL_ID SignalIdOf(const std::string& id);

// Result of reading a received text.
enum E_SIGNAL_PARSE {
    emSignalParsed = 0,
    emSignalNotJson,  // log "Parse message failed!(%s)"
    emSignalNoId,     // log "GetStringFromWord id err:%s"
};

// One received message: its "id", "from" and "to" read as texts (any JSON
// scalar in its text form; a missing or non-scalar "from"/"to" is empty) and
// the whole parsed object.
typedef struct stSignalMessage {
    std::string id;
    std::string from;
    std::string to;
    Json::Value root;
} T_SignalMessage;

// Parses a received text. *out is written only when the result is
// emSignalParsed.
E_SIGNAL_PARSE ParseSignalMessage(const std::string& text, T_SignalMessage* out);

// The peer check of the game machine's messages: "from" is the game machine's
// key and "to" the device serial.
bool IsFromPeer(const T_SignalMessage& msg, const std::string& glKey, const std::string& serial);

// The reply part most game-machine messages carry: "body" with "code"
// (integer, or a text that is wholly a decimal number) and "msg" (any scalar
// as text). code is 0 and msg empty when they cannot be read.
typedef struct stSignalReply {
    bool hasBody = false;  // log "gs->ua: Parse message failed! Cannot get body!"
    bool hasCode = false;  // log "gs->ua: Parse message failed! Cannot get code!"
    bool hasMsg = false;   // log "gs->ua: Parse message failed! Cannot get msg!" (warning)
    int code = 0;
    std::string msg;
} T_SignalReply;

// For "restart_game", "set_rate_level", "server_err", "server_warning",
// "stop_session", "set_hang_up_timer", "taken_away", "manual_save". True when
// the body and its code were read (a missing msg is not a failure).
bool ReadSignalReply(const T_SignalMessage& msg, T_SignalReply* out);

// "register_ack": "code" and "msg" at the top level (a body is not looked at).
typedef struct stRegisterAck {
    bool hasCode = false;  // log "ms->ua: Parse register_ack message failed! Cannot get code!"
    bool hasMsg = false;
    int code = 0;
    std::string msg;
} T_RegisterAck;
// True when the code was read.
bool ReadRegisterAck(const T_SignalMessage& msg, T_RegisterAck* out);

// The start acknowledgement ("start_game", "takePlayGame", "reconPlayGame").
typedef struct stStartGameAck {
    T_SignalReply reply;
    bool hasControlVersion = false;
    std::string controlVersion;
    int protocolVersion = 1;  // 2 when "control_version" is "2.0"
} T_StartGameAck;
// True when the body and its code were read.
bool ReadStartGameAck(const T_SignalMessage& msg, T_StartGameAck* out);

// "rtc_sdp" from the game machine: an answer (the whole body) or one remote
// candidate (the body's "sdp", any JSON value). text is the part to hand to
// the streaming library, written by the indented writer.
typedef struct stRtcSdp {
    bool hasBody = false;  // log "Parse message failed! Cannot get body!"
    bool hasType = false;  // log "Parse message failed! Cannot get type!"
    bool hasSdp = false;   // log "Parse message failed! Cannot get sdp!" (not for an answer)
    bool isAnswer = false;
    std::string type;
    std::string text;
} T_RtcSdp;
// True when text was filled: an answer with its type, or a candidate with
// its type and "sdp".
bool ReadRtcSdp(const T_SignalMessage& msg, T_RtcSdp* out);

// "monitor": a top-level integer "monitor" is a count (whatever else the
// message holds); otherwise the reply of a switch.
typedef struct stMonitorReply {
    bool hasCount = false;
    int count = 0;
    T_SignalReply reply;  // read only when there is no count
} T_MonitorReply;
// True when there is a count, or a body with a code.
bool ReadMonitor(const T_SignalMessage& msg, T_MonitorReply* out);

// "uniltrans_ack" / "uniltrans": the reply and the body's "type"
// ("DirMappingRet", "DelMappingRet", ...).
typedef struct stUniltransAck {
    T_SignalReply reply;
    bool hasType = false;  // log "gs->ua: Parse message failed! Cannot get type!"
    std::string type;
} T_UniltransAck;
// True when the body, its code and its type were read.
bool ReadUniltransAck(const T_SignalMessage& msg, T_UniltransAck* out);

}  // namespace signalmsg
