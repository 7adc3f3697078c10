// httpcurl::HttpSend: the session library's JSON POST to the back end.
//
// One blocking libcurl transfer per call; calls may run on several threads at
// once. Exported from winkqsdk under its namespace-qualified name.
#pragma once

#include <cstddef>
#include <string>

namespace httpcurl {

// The largest reply body HttpSend takes from the back end; its replies are
// small JSON texts, far below this.
constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;
// HttpSend's result for a reply whose body (announced or received) is larger
// than kMaxReplyBytes (libcurl's "maximum file size exceeded").
constexpr int kReplyTooLarge = 63;

// Posts `strBody` (sent as it stands, up to its first NUL byte) to
// `strUrl` + `strPath` (joined as they are, nothing escaped) with the header
// "Content-Type:application/json;charset=UTF-8" and the user agent
// "libcurl-agent/1.0". `nTimeout` seconds limit both the connection and the
// whole transfer. Only http and https URLs are used; TLS peer and host name
// verification are on.
//
// Returns 0 when the transfer completed, whatever the HTTP status; then
// `strReply` holds the reply body followed by one line feed (an empty body
// gives an empty text). Otherwise returns libcurl's code (7 connection
// failed, 28 time-out, 60 certificate not trusted, ...), kReplyTooLarge when
// the reply's body is over kMaxReplyBytes (the transfer is cut off as soon as
// that is known, with a log line), or -1 when no libcurl handle could be
// made, and leaves `strReply` as it was.
//
// Logs nothing of the body: callers log the reply through the logger, which
// masks secrets.
int HttpSend(std::string strUrl, std::string strPath, std::string strBody, std::string& strReply, int nTimeout);

}  // namespace httpcurl
