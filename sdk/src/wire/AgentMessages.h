// The local drive-sharing protocol between the session's local WebSocket
// server and the drive-sharing agent it starts: one JSON object per text
// frame, named by "cmd". Builders for every message of both directions (the
// agent's are what the stand-in agent and the tests send) and one reader for
// what either side receives. No I/O, no logging, no shared state, so any
// thread may call them; a record owns its texts.
//
// The session's messages keep the layout the agent expects (member order as
// below, no blanks, numbers in decimal):
//   {"cmd":"signInAck","code":200,"msg":"sign in is success"}
//   {"cmd":"login","token":"%s","server":"%s","sc_id":%d,"port1":0,"port2":0}
//   {"cmd":"ApplyConnect","sharepath":"%s","sessionid":%d,"sshport":%d}
//   {"cmd":"RemoveConnect","sharepath":"%s","sessionid":%d}
// The agent's:
//   {"cmd":"signIn","secret":"%s"}
//   {"cmd":"loginAck","code":%d}
//   {"cmd":"ApplyConnectAck","code":%d,"port2":%d,"sharepath":"%s","ip":"%s"}
//   {"cmd":"RemoveConnectAck","code":%d,"sharepath":"%s"}
// "secret" of signIn is the one-time secret the session handed the agent it
// started; the session serves nothing to a connection before it was proved.
//
// Every text value is inserted as a JSON string with '"', '\' and the control
// characters escaped, so no value can end its string and add members. A
// message longer than 499 bytes (the 500-byte buffer with its terminator) is
// not built: the builder returns false and leaves *out unchanged.
#pragma once

#include <cstddef>
#include <string>

namespace agentmsg {

constexpr size_t kAgentMsgBufferSize = 500;

// The "cmd" texts are fixed by the design.
constexpr const char* kSignIn = "signIn";
constexpr const char* kSignInAck = "signInAck";
constexpr const char* kLogin = "login";
constexpr const char* kLoginAck = "loginAck";
constexpr const char* kApplyConnect = "ApplyConnect";
constexpr const char* kApplyConnectAck = "ApplyConnectAck";
constexpr const char* kRemoveConnect = "RemoveConnect";
constexpr const char* kRemoveConnectAck = "RemoveConnectAck";

enum E_AGENT_READ {
    emAgentRead = 0,   // an object with a "cmd" text; the fields it has are filled
    emAgentNotObject,  // no JSON object
    emAgentNoCmd,      // an object without a "cmd" text
};

// One message read. has* tell which members were present with the right type.
typedef struct stAgentMessage {
    std::string cmd;
    bool hasCode = false;
    int code = 0;
    bool hasPort2 = false;
    int port2 = 0;
    bool hasSharepath = false;
    std::string sharepath;
    bool hasIp = false;
    std::string ip;
    bool hasSecret = false;
    std::string secret;
    // login and ApplyConnect / RemoveConnect (read by the stand-in agent).
    bool hasToken = false;
    std::string token;
    bool hasServer = false;
    std::string server;
    bool hasScId = false;
    int scId = 0;
    bool hasSessionId = false;
    int sessionId = 0;
    bool hasSshPort = false;
    int sshPort = 0;
} T_AgentMessage;

// Reads one received text. Text members count only when they are JSON
// strings; numbers are read as JSON numbers or numeric texts. *out is reset
// first; out must not be null.
E_AGENT_READ ReadAgentMessage(const std::string& text, T_AgentMessage* out);

// The session's messages.
bool BuildSignInAck(std::string* out);
bool BuildLogin(const std::string& token, const std::string& server, int scId, std::string* out);
bool BuildApplyConnect(const std::string& sharepath, int sessionId, int sshPort, std::string* out);
bool BuildRemoveConnect(const std::string& sharepath, int sessionId, std::string* out);

// The agent's messages.
bool BuildSignIn(const std::string& secret, std::string* out);
bool BuildLoginAck(int code, std::string* out);
bool BuildApplyConnectAck(int code, int port2, const std::string& sharepath, const std::string& ip, std::string* out);
bool BuildRemoveConnectAck(int code, const std::string& sharepath, std::string* out);

// The host's load request (the JSON text of KQ_LoadUpan / KQ_UnLoadUpan):
//   {"config":"...","share_server":{"ip":"...","share_token":"...",
//    "port1":N,"port2":N},"dir":N}
// "dir" is optional (2 when missing); everything else is required for a
// load, only "config" for an unload. The first missing member is named by
// the result, in the order of the enum.
enum E_UPAN_READ {
    emUpanRead = 0,
    emUpanNotObject,
    emUpanNoConfig,
    emUpanNoShareServer,
    emUpanNoIp,
    emUpanNoShareToken,
    emUpanNoPort1,
    emUpanNoPort2,
};

typedef struct stUpanRequest {
    std::string config;
    std::string ip;
    std::string shareToken;
    int port1 = 0;
    int port2 = 0;
    bool hasDir = false;
    int dir = 2;
} T_UpanRequest;

// A load request; *out is reset first and filled only when the whole
// request was read.
E_UPAN_READ ReadUpanRequest(const std::string& text, T_UpanRequest* out);
// An unload request: only "config" (emUpanRead, emUpanNotObject or
// emUpanNoConfig). *config is cleared first.
E_UPAN_READ ReadUpanConfig(const std::string& text, std::string* config);

// The sc_id as the messages carry it: the decimal digits at the start of the
// text (0 when it does not start with one; INT_MAX when they pass it).
int ScIdNumber(const std::string& scId);

// The sharepath of a drive path: its first two characters when it is longer
// than two, else the whole path.
std::string SharePath(const std::string& drivePath);

}  // namespace agentmsg
