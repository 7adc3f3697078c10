// The parts of a ws:// or wss:// URL that the WebSocket client needs.
#pragma once

#include <cstdint>
#include <string>

namespace websocket {

struct WebSocketUrl {
    bool secure = false;    // wss://
    std::string host;       // without brackets for an IPv6 literal
    uint16_t port = 0;      // 80 / 443 when the URL names none
    std::string resource;   // path and query, "/" when empty
};

// False when the text is not an absolute ws:// or wss:// URL with a host
// (the scheme is matched without regard to case; a fragment is refused).
bool ParseWebSocketUrl(const std::string& text, WebSocketUrl& url);

}  // namespace websocket
