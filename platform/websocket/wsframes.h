// What the read loops of the client (CWebSocket) and of the local server
// (CWebSocketEx) do with each received frame: data frames (text, binary,
// continuation) are gathered into whole messages, a ping is answered with a
// pong carrying the same data, a close with a close carrying the same status.
#pragma once

#include <Poco/Exception.h>
#include <Poco/Net/WebSocket.h>

#include <cstddef>
#include <string>
#include <utility>

namespace wsframes {

enum class Outcome {
    kGoOn,                    // read the next frame
    kClosed,                  // the peer closed (and was answered)
    kUnexpectedContinuation,  // a continuation frame outside a message
    kUnexpectedNewMessage,    // a new message before the last one ended
    kTooLarge,                // the message would pass the size limit
    kUnknownOpcode,
};

class FrameHandler {
public:
    explicit FrameHandler(size_t maxMessageBytes) : m_maxMessageBytes(maxMessageBytes) {}

    // Handles one frame of `flags` as Poco's receiveFrame returns them.
    // sendBack(data, length, flags) sends a frame to the peer (taking the
    // caller's send lock); deliver(std::string) receives each whole message.
    // A failed answer to a close is ignored; a failed pong throws.
    template <typename SendBack, typename Deliver>
    Outcome Handle(int flags, const char* data, int length, SendBack sendBack, Deliver deliver) {
        using Poco::Net::WebSocket;
        const int opcode = flags & WebSocket::FRAME_OP_BITMASK;
        const bool fin = (flags & WebSocket::FRAME_FLAG_FIN) != 0;
        switch (opcode) {
        case WebSocket::FRAME_OP_CLOSE:
            try {
                sendBack(data, length, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE);
            } catch (const Poco::Exception&) {
            }
            return Outcome::kClosed;
        case WebSocket::FRAME_OP_PING:
            sendBack(data, length, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PONG);
            return Outcome::kGoOn;
        case WebSocket::FRAME_OP_PONG:
            return Outcome::kGoOn;
        case WebSocket::FRAME_OP_TEXT:
        case WebSocket::FRAME_OP_BINARY:
        case WebSocket::FRAME_OP_CONT:
            if (opcode == WebSocket::FRAME_OP_CONT && !m_inMessage) return Outcome::kUnexpectedContinuation;
            if (opcode != WebSocket::FRAME_OP_CONT && m_inMessage) return Outcome::kUnexpectedNewMessage;
            if (!m_inMessage) m_message.clear();
            if (m_message.size() + static_cast<size_t>(length) > m_maxMessageBytes) return Outcome::kTooLarge;
            m_message.append(data, static_cast<size_t>(length));
            m_inMessage = !fin;
            if (fin) {
                std::string text = std::move(m_message);
                m_message = std::string();
                deliver(std::move(text));
            }
            return Outcome::kGoOn;
        default:
            return Outcome::kUnknownOpcode;
        }
    }

private:
    size_t m_maxMessageBytes;
    std::string m_message;
    bool m_inMessage = false;
};

}  // namespace wsframes
