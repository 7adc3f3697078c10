/*
 * Checks the URL parser with two tables: accepted texts are compared part by part, and refused
 * ones must return false and leave the result untouched.
 */
#include "wsurl.h"

#include <gtest/gtest.h>

using websocket::ParseWebSocketUrl;
using websocket::WebSocketUrl;

TEST(WebSocketUrl, SplitsWhatTheClientNeeds) {
    // The rows cover the defaults as well: port 80 for ws, 443 for wss and "/" for a missing path.
    // Scheme and host are matched without regard to case, the host comes out in lower case, and an
    // IPv6 host loses its brackets.
    struct Case {
        const char* text;
        bool secure;
        const char* host;
        uint16_t port;
        const char* resource;
    } cases[] = {
        {"ws://127.0.0.1:8080/signal?token=x", false, "127.0.0.1", 8080, "/signal?token=x"},
        {"ws://ms.example.com", false, "ms.example.com", 80, "/"},
        {"wss://ms.example.com/ws", true, "ms.example.com", 443, "/ws"},
        {"WSS://Host:9443", true, "host", 9443, "/"},
        {"ws://[::1]:7000/a", false, "::1", 7000, "/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WebSocketUrl url;
        ASSERT_TRUE(ParseWebSocketUrl(c.text, url));
        EXPECT_EQ(c.secure, url.secure);
        EXPECT_EQ(c.host, url.host);
        EXPECT_EQ(c.port, url.port);
        EXPECT_EQ(c.resource, url.resource);
    }
}

TEST(WebSocketUrl, RefusesWhatIsNoWebSocketUrl) {
    for (const char* text : {"", "http://127.0.0.1/", "127.0.0.1:80", "ws://", "ws:///path", "ws://h/p#frag",
                             "ws://user:pw@h/", "ws://h:99999/", "wss//h"}) {
        SCOPED_TRACE(text);
        WebSocketUrl url;
        // A preset value shows whether a refused URL wrote to the result.
        url.host = "untouched";
        EXPECT_FALSE(ParseWebSocketUrl(text, url));
        EXPECT_EQ("untouched", url.host);
    }
}
