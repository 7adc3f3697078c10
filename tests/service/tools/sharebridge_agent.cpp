// A stand-in for the drive-sharing agent that a session starts: it connects
// to the session's local server, signs in with the one-time secret it was
// given, and answers the session's messages with acks whose codes a test
// chooses. Tests place it as the session's agent program.
//
// Command line (as the session starts it):
//   -c ws://127.0.0.1:<port> -k <token> -s <sc_id> -i <host pid> -t <secret>
// Environment (all optional):
//   KQ_AGENT_RECORD        a file; each received text is appended as a line,
//                          after a first line "args: -c <url> -k <token>
//                          -s <sc_id> -i <pid> -t <set|missing>"
//   KQ_AGENT_LOGIN_CODE    the loginAck code (200)
//   KQ_AGENT_APPLY_CODE    the ApplyConnectAck code (200)
//   KQ_AGENT_REMOVE_CODE   the RemoveConnectAck code (200)
//   KQ_AGENT_IP            the ApplyConnectAck "ip" ("127.0.0.1")
//   KQ_AGENT_PORT2         the ApplyConnectAck "port2" (46000)
//   KQ_AGENT_SECRET        a secret to send instead of the one given
// It ends when the connection ends or the host process is gone.
#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/URI.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "AgentMessages.h"

namespace {

std::string Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

void Record(const std::string& line) {
    const std::string path = Env("KQ_AGENT_RECORD", "");
    if (path.empty()) return;
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string url, token, scId, secret;
    int hostPid = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "-c") url = value;
        else if (flag == "-k") token = value;
        else if (flag == "-s") scId = value;
        else if (flag == "-i") hostPid = std::atoi(value.c_str());
        else if (flag == "-t") secret = value;
    }
    Record("args: -c " + url + " -k " + token + " -s " + scId + " -i " + std::to_string(hostPid) + " -t " +
           (secret.empty() ? "missing" : "set"));
    if (url.empty()) return 2;
    try {
        Poco::URI uri(url);
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        Poco::Net::WebSocket ws(session, request, response);
        auto send = [&ws](const std::string& text) {
            ws.sendFrame(text.data(), static_cast<int>(text.size()), Poco::Net::WebSocket::FRAME_TEXT);
        };
        std::string text;
        agentmsg::BuildSignIn(Env("KQ_AGENT_SECRET", secret.c_str()), &text);
        send(text);
        ws.setReceiveTimeout(Poco::Timespan(0, 200 * 1000));
        for (;;) {
            if (hostPid > 0 && ::kill(hostPid, 0) != 0) return 0;
            Poco::Buffer<char> frame(0);
            int flags = 0;
            int n = 0;
            try {
                n = ws.receiveFrame(frame, flags);
            } catch (const Poco::TimeoutException&) {
                continue;
            }
            const int op = flags & Poco::Net::WebSocket::FRAME_OP_BITMASK;
            if (n <= 0 && op != Poco::Net::WebSocket::FRAME_OP_PING) return 0;
            if (op == Poco::Net::WebSocket::FRAME_OP_CLOSE) return 0;
            if (op != Poco::Net::WebSocket::FRAME_OP_TEXT) continue;
            const std::string received(frame.begin(), static_cast<size_t>(n));
            Record(received);
            agentmsg::T_AgentMessage m;
            if (agentmsg::ReadAgentMessage(received, &m) != agentmsg::emAgentRead) continue;
            std::string reply;
            bool built = false;
            if (m.cmd == agentmsg::kLogin) {
                built = agentmsg::BuildLoginAck(EnvInt("KQ_AGENT_LOGIN_CODE", 200), &reply);
            } else if (m.cmd == agentmsg::kApplyConnect) {
                built = agentmsg::BuildApplyConnectAck(EnvInt("KQ_AGENT_APPLY_CODE", 200), EnvInt("KQ_AGENT_PORT2", 46000),
                                                       m.sharepath, Env("KQ_AGENT_IP", "127.0.0.1"), &reply);
            } else if (m.cmd == agentmsg::kRemoveConnect) {
                built = agentmsg::BuildRemoveConnectAck(EnvInt("KQ_AGENT_REMOVE_CODE", 200), m.sharepath, &reply);
            }
            if (built) send(reply);
        }
    } catch (const Poco::Exception& e) {
        std::fprintf(stderr, "sharebridge stand-in: %s\n", e.displayText().c_str());
        return 1;
    }
}
