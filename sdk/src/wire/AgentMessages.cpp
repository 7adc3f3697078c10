/*
 * Reads and writes the JSON texts exchanged as agent messages. The readers parse into a local
 * record and copy it to the caller only on success, so after a failure the caller holds a reset
 * value and an enum naming the first thing that was wrong. The builders join fixed text with
 * escaped strings and bare numbers, then pass the result through one length check that decides
 * whether the caller gets it. Two small helpers turn an id text into a number and shorten a drive
 * path. No state is kept between calls.
 */
#include "AgentMessages.h"

#include <climits>
#include <cstdio>

#include "JsonGetters.h"
#include "SignalMessages.h"

namespace agentmsg {

namespace {

// The shared exit of the builders. A text exactly kAgentMsgBufferSize long is refused too, and on
// refusal the caller's string keeps its old content.
bool Fits(const std::string& text, std::string* out) {
    if (text.size() >= kAgentMsgBufferSize) return false;
    *out = text;
    return true;
}

// Escaping keeps a quote or backslash inside a value from ending the JSON string early. Pass each
// text value through here; numbers are written without quotes.
std::string Quoted(const std::string& text) { return "\"" + signalmsg::EscapeJsonText(text) + "\""; }

// The isString test makes a number or other type under the key count as missing instead of being
// converted to text.
bool Text(const Json::Value& root, const char* key, std::string* out) {
    Json::Value v;
    return GetValueFromJsonObject(root, key, &v) && v.isString() && GetStringFromJson(v, out);
}

bool Int(const Json::Value& root, const char* key, int* out) {
    Json::Value v;
    return GetValueFromJsonObject(root, key, &v) && GetIntFromJson(v, out);
}

}  // namespace

// Only cmd is required. For the other fields the has flags tell a missing value from a real zero
// or empty one, and a text field of the wrong type also counts as missing. Which fields a given
// cmd needs is left to the caller.
E_AGENT_READ ReadAgentMessage(const std::string& text, T_AgentMessage* out) {
    *out = T_AgentMessage();
    Json::Value root;
    if (!ParseJsonText(text, &root) || !root.isObject()) return emAgentNotObject;
    T_AgentMessage m;
    if (!Text(root, "cmd", &m.cmd)) return emAgentNoCmd;
    m.hasCode = Int(root, "code", &m.code);
    m.hasPort2 = Int(root, "port2", &m.port2);
    m.hasSharepath = Text(root, "sharepath", &m.sharepath);
    m.hasIp = Text(root, "ip", &m.ip);
    m.hasSecret = Text(root, "secret", &m.secret);
    m.hasToken = Text(root, "token", &m.token);
    m.hasServer = Text(root, "server", &m.server);
    m.hasScId = Int(root, "sc_id", &m.scId);
    m.hasSessionId = Int(root, "sessionid", &m.sessionId);
    m.hasSshPort = Int(root, "sshport", &m.sshPort);
    *out = m;
    return emAgentRead;
}

// Everything except dir is required, and the checks run in a fixed order, so a request lacking
// both config and share_server reports emUpanNoConfig.
E_UPAN_READ ReadUpanRequest(const std::string& text, T_UpanRequest* out) {
    *out = T_UpanRequest();
    Json::Value root;
    if (!ParseJsonText(text, &root) || !root.isObject()) return emUpanNotObject;
    T_UpanRequest r;
    r.hasDir = Int(root, "dir", &r.dir);
    // A missing dir is read as 2, while hasDir stays false so the caller can still tell the
    // default from a sent value.
    if (!r.hasDir) r.dir = 2;
    if (!Text(root, "config", &r.config)) return emUpanNoConfig;
    Json::Value server;
    // The address, token and ports sit in this nested object, so the lookups below search server
    // and not root.
    if (!GetValueFromJsonObject(root, "share_server", &server) || !server.isObject()) return emUpanNoShareServer;
    if (!Text(server, "ip", &r.ip)) return emUpanNoIp;
    if (!Text(server, "share_token", &r.shareToken)) return emUpanNoShareToken;
    if (!Int(server, "port1", &r.port1)) return emUpanNoPort1;
    if (!Int(server, "port2", &r.port2)) return emUpanNoPort2;
    *out = r;
    return emUpanRead;
}

// Needs only config, so it accepts texts that ReadUpanRequest would reject for lacking
// share_server.
E_UPAN_READ ReadUpanConfig(const std::string& text, std::string* config) {
    config->clear();
    Json::Value root;
    if (!ParseJsonText(text, &root) || !root.isObject()) return emUpanNotObject;
    std::string c;
    if (!Text(root, "config", &c)) return emUpanNoConfig;
    *config = c;
    return emUpanRead;
}

bool BuildSignInAck(std::string* out) {
    // Wire text fixed by the design.
    return Fits("{\"cmd\":\"signInAck\",\"code\":200,\"msg\":\"sign in is success\"}", out);
}

bool BuildLogin(const std::string& token, const std::string& server, int scId, std::string* out) {
    // Wire text fixed by the design.
    return Fits("{\"cmd\":\"login\",\"token\":" + Quoted(token) + ",\"server\":" + Quoted(server) +
                    ",\"sc_id\":" + std::to_string(scId) + ",\"port1\":0,\"port2\":0}",
                out);
}

bool BuildApplyConnect(const std::string& sharepath, int sessionId, int sshPort, std::string* out) {
    // Wire text fixed by the design.
    return Fits("{\"cmd\":\"ApplyConnect\",\"sharepath\":" + Quoted(sharepath) +
                    ",\"sessionid\":" + std::to_string(sessionId) + ",\"sshport\":" + std::to_string(sshPort) + "}",
                out);
}

bool BuildRemoveConnect(const std::string& sharepath, int sessionId, std::string* out) {
    // Wire text fixed by the design.
    return Fits("{\"cmd\":\"RemoveConnect\",\"sharepath\":" + Quoted(sharepath) +
                    ",\"sessionid\":" + std::to_string(sessionId) + "}",
                out);
}

bool BuildSignIn(const std::string& secret, std::string* out) {
    return Fits("{\"cmd\":\"signIn\",\"secret\":" + Quoted(secret) + "}", out);
}

// Code 200 gives {"cmd":"loginAck","code":200}.
bool BuildLoginAck(int code, std::string* out) {
    return Fits("{\"cmd\":\"loginAck\",\"code\":" + std::to_string(code) + "}", out);
}

bool BuildApplyConnectAck(int code, int port2, const std::string& sharepath, const std::string& ip, std::string* out) {
    return Fits("{\"cmd\":\"ApplyConnectAck\",\"code\":" + std::to_string(code) + ",\"port2\":" +
                    std::to_string(port2) + ",\"sharepath\":" + Quoted(sharepath) + ",\"ip\":" + Quoted(ip) + "}",
                out);
}

bool BuildRemoveConnectAck(int code, const std::string& sharepath, std::string* out) {
    return Fits(
        "{\"cmd\":\"RemoveConnectAck\",\"code\":" + std::to_string(code) + ",\"sharepath\":" + Quoted(sharepath) + "}",
        out);
}

// Reads leading digits only: "12ab" gives 12, while an empty text or "-5" gives 0.
int ScIdNumber(const std::string& scId) {
    long long v = 0;
    for (char c : scId) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        // Checked after each digit, so v stays far below the long long limit however long the text
        // is. "2147483648" comes back as 2147483647.
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(v);
}

// Keeps the drive part, so "D:\games" becomes "D:". Texts of two characters or fewer come back
// unchanged.
std::string SharePath(const std::string& drivePath) {
    return drivePath.size() > 2 ? drivePath.substr(0, 2) : drivePath;
}

}  // namespace agentmsg
