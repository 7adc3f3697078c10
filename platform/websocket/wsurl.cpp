/*
 * Splits a ws or wss URL into the parts needed to connect, using Poco's URI parser and turning its
 * exceptions into a false result.
 */
#include "wsurl.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace websocket {

bool ParseWebSocketUrl(const std::string& text, WebSocketUrl& url) {
    try {
        Poco::URI uri(text);
        std::string scheme = Poco::toLower(uri.getScheme());
        if (scheme != "ws" && scheme != "wss") return false;
        if (uri.getHost().empty() || !uri.getFragment().empty() || !uri.getUserInfo().empty()) return false;
        WebSocketUrl parsed;
        parsed.secure = scheme == "wss";
        parsed.host = uri.getHost();
        // Poco knows no default port for ws/wss: it reports 0 when none is given.
        parsed.port = uri.getPort() != 0 ? uri.getPort() : (parsed.secure ? 443 : 80);
        parsed.resource = uri.getPathAndQuery();
        if (parsed.resource.empty()) parsed.resource = "/";
        // Assigned only once all checks and parsing are done, so refused or malformed text leaves
        // the caller's url as it was.
        url = parsed;
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace websocket
