/*
 * Keeps one replaceable web socket and passes calls on to it. Each call copies the shared pointer
 * under the mutex, lets the lock go and works on its copy, so a Delete on another thread cannot
 * free the socket in mid-call.
 */
#include "MsConnection.h"

#include <vector>

void CMsConnection::Create(CWebSocketImpl* sink) {
    auto socket = std::make_shared<CWebSocket>(sink);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_socket = std::move(socket);
}

std::shared_ptr<CWebSocket> CMsConnection::Socket() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_socket;
}

int CMsConnection::Connect(const std::string& url) {
    std::shared_ptr<CWebSocket> socket = Socket();
    if (!socket || url.empty()) return -1;
    std::vector<char> buf(url.begin(), url.end());
    buf.push_back('\0');
    return socket->WebSocketInitUrl(buf.data());
}

void CMsConnection::Stop() {
    std::shared_ptr<CWebSocket> socket = Socket();
    if (socket) socket->StopWebSocket();
}

void CMsConnection::Delete() {
    std::shared_ptr<CWebSocket> socket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap empties the member first, so a Send that starts after it returns -1 and a
        // second Delete finds nothing to stop.
        socket.swap(m_socket);
    }
    // Stopping joins the socket's thread: no callback reaches the sink
    // afterwards. A sender that still holds the object deletes it.
    if (socket) socket->StopWebSocket();
}

bool CMsConnection::IsOpen() const {
    std::shared_ptr<CWebSocket> socket = Socket();
    return socket && socket->GetConnected();
}

int CMsConnection::Send(const std::string& text) {
    std::shared_ptr<CWebSocket> socket = Socket();
    if (!socket) return -1;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    // The length leaves out the added null: "hi" fills three bytes but is passed as 2.
    return socket->SendToWebSocket(buf.data(), static_cast<int>(text.size()));
}
