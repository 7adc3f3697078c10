// The local service's message server: a WebSocket server on 127.0.0.1
// (Poco HTTPServer; wss:// through a SecureServerSocket with a certificate
// made at run time) that speaks the message server's side of signalling.
//
//  - "register" ({"id":"register","type":..,"uid":..,"token":..}) is answered
//    with "register_ack" carrying a top-level "code" and "msg" (200 unless
//    scripted otherwise); a connection registered with code 200 is known by
//    its "uid" from then on (a later registration of the same uid takes the
//    name over). Clients register with type "ua" and their device serial,
//    game machines with type "gs" and their key.
//  - "ping" is answered with "ping_ack".
//  - Every other message with a "to" is relayed unchanged to the connection
//    registered under that id, when the sender is registered and its "from"
//    is its own registered id; anything else is recorded as not delivered.
//  - Tests inject any server-side message (SendTo; see the Build* helpers),
//    send a message in several frames, send a ping frame, close or drop a
//    connection.
//  - A message (all its frames together) may be at most kMaxMessageBytes,
//    the session library's own limit; a peer that sends more gets a close
//    frame with status 1009 and the connection ends.
//  - A connection is served as long as the machine allows (a thread and two
//    descriptors each, see ConnectionCapacity), and one that stays quiet
//    for the idle time-out is closed (status 1000). Half-way through the
//    quiet time the server sends a ping frame: a peer that answers it with a
//    pong, as every WebSocket client does, is not idle.
//  - Every text message received is recorded, with the id it carried and the
//    uid its connection was registered under when it arrived. The record
//    keeps the latest RecordRing::kDefaultMaxRecords messages within
//    RecordRing::kDefaultMaxBytes unless SetRecordLimits says otherwise.
// All members are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RecordRing.h"
#include "websocket.h"

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Net
}  // namespace Poco

namespace kqservice {

class HttpListener;
class SelfSignedCertificate;

struct MessageRecord {
    int connection = 0;   // 1, 2, ... in order of arrival
    std::string uid;      // the sender's registered id; empty when none
    std::string id;       // the message's "id"; empty when not JSON or none
    std::string text;     // as received
    bool relayed = false; // passed on to the connection named by "to"
};

class MessageServer {
public:
    // The largest message taken from a peer: what the session library's
    // WebSocket takes, so neither side holds more than the other.
    static constexpr int kMaxMessageBytes = CWebSocket::kMaxMessageBytes;
    // A registered client pings every 30 s while it plays; three missed
    // pings and the connection is taken as dead.
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{90000};

    // How many connections this process can serve at once with its limits
    // of open files and threads (half of the thread limits, the rest is left
    // to everything else). At least 1.
    static size_t ConnectionCapacity();

    MessageServer();
    ~MessageServer();  // Stop()

    MessageServer(const MessageServer&) = delete;
    MessageServer& operator=(const MessageServer&) = delete;

    // Listen on 127.0.0.1 at the port (0: a free port). False (LastError())
    // when the port cannot be bound or the server already runs.
    bool Start(uint16_t port = 0);
    // The same over TLS, with a certificate made now for these names.
    bool StartSecure(uint16_t port = 0, std::vector<std::string> altNames = {"IP:127.0.0.1", "DNS:localhost"});
    // Closes every connection and waits for the server's threads.
    void Stop();

    uint16_t Port() const;    // 0 when not listening
    std::string Url() const;  // "ws://127.0.0.1:<port>" or "wss://..."
    // The certificate's PEM file (what a client trusts); empty unless secure.
    std::string CertificateFile() const;
    std::string LastError() const;

    // ---- script
    // The code and msg of every "register_ack" (default 200, "success").
    void SetRegisterReply(int code, std::string msg = "success");
    // A one-shot reply for the next registration; several are used in order.
    void PushRegisterReply(int code, std::string msg);
    // A one-shot raw text sent instead of the next "register_ack".
    void PushRegisterRawReply(std::string text);
    // When not empty, a registration with another token gets 401.
    void SetExpectedToken(std::string token);
    // The quiet time after which a connection is closed (kDefaultIdleTimeout
    // unless set); applies to open connections too.
    void SetIdleTimeout(std::chrono::milliseconds timeout);
    // Off: "register" / "ping" get no answer at all (default on).
    void SetAnswerRegister(bool answer);
    void SetAnswerPing(bool answer);

    // ---- inject (false when no connection has that registered uid)
    bool SendTo(const std::string& uid, const std::string& text);
    // The text as one text frame and continuation frames of `pieceBytes`.
    bool SendFragmented(const std::string& uid, const std::string& text, size_t pieceBytes);
    bool SendPingFrame(const std::string& uid, const std::string& payload = "ka");
    // Close frame (1000), then the connection ends.
    bool Close(const std::string& uid);
    // The connection ends without a close frame.
    bool Drop(const std::string& uid);
    void DropAll();

    // ---- observe
    // The messages held, oldest first.
    std::vector<MessageRecord> Received() const;
    std::vector<MessageRecord> ReceivedWithId(const std::string& id) const;
    void ClearReceived();
    // How many messages the record holds at most, and in how many bytes.
    void SetRecordLimits(size_t maxMessages, size_t maxBytes);
    bool IsRegistered(const std::string& uid) const;
    size_t OpenConnections() const;
    size_t AcceptedConnections() const;  // ever
    size_t Pongs() const;
    // Wait until the condition holds, the time is up or the server stops
    // (WaitForMessages counts the messages held).
    bool WaitForMessages(const std::string& id, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool WaitForRegistered(const std::string& uid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool WaitForOpenConnections(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool WaitForPongs(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // ---- wire texts (values JSON-escaped)
    // {"id":"register_ack","code":<code>,"msg":"<msg>"}
    static std::string BuildRegisterAck(int code, const std::string& msg);
    // {"id":"ping_ack","code":200,"msg":"success"}
    static std::string BuildPingAck();
    // {"id":"<id>","from":"<from>","to":"<to>","body":{"code":<code>,"msg":"<msg>"}}
    // (a game machine's reply, or server_err / server_warning / stop_session /
    // taken_away when sent on its behalf)
    static std::string BuildGameMessage(const std::string& id, const std::string& from, const std::string& to, int code,
                                        const std::string& msg);
    // {"id":"register","type":"<type>","uid":"<uid>","token":"<token>"}
    static std::string BuildRegister(const std::string& type, const std::string& uid, const std::string& token);
    static std::string JsonEscape(const std::string& text);

    // Used by the request handler (internal).
    void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

    struct Connection;

private:
    struct Reply {
        bool raw = false;
        int code = 200;
        std::string msg;
        std::string text;
    };

    bool StartListener(uint16_t port, bool secure, std::vector<std::string> altNames);
    void OnText(const std::shared_ptr<Connection>& c, const std::string& text);
    std::shared_ptr<Connection> FindLocked(const std::string& uid) const;
    bool SendFrames(const std::string& uid, const std::string& text, size_t pieceBytes);
    template <typename Pred>
    bool WaitUntil(std::chrono::milliseconds timeout, Pred pred) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_stopping = false;
    std::string m_lastError;
    bool m_secure = false;
    uint16_t m_port = 0;

    int m_registerCode = 200;
    std::string m_registerMsg = "success";
    std::deque<Reply> m_pushedRegister;
    std::string m_expectedToken;
    bool m_answerRegister = true;
    bool m_answerPing = true;
    std::chrono::milliseconds m_idleTimeout = kDefaultIdleTimeout;

    int m_nextConnection = 0;
    std::map<int, std::shared_ptr<Connection>> m_connections;  // open ones
    std::map<std::string, int> m_registered;                   // uid -> connection
    RecordRing<MessageRecord> m_received;
    size_t m_pongs = 0;

    std::unique_ptr<SelfSignedCertificate> m_cert;
    std::unique_ptr<HttpListener> m_listener;
};

}  // namespace kqservice
