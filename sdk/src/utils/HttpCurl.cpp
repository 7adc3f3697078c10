#include "HttpCurl.h"

#include "tracery.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

namespace httpcurl {
namespace {

// libcurl's global set-up is not thread-safe, and HttpSend runs on several
// threads at once: do it once while the library loads, before any of them.
//
// It is the library's first use of OpenSSL, which is first told to keep its
// global state when the process exits: its clean-up would run among the
// libraries' destructors while threads the library does not own and cannot
// join (GStreamer's streaming and pool threads, DTLS in a link's pipeline)
// may still be ending and using that state. The system frees it with the
// process.
struct CurlGlobalInit {
    CurlGlobalInit() {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }
};
const CurlGlobalInit g_curlGlobalInit;

// The reply as it arrives. The pieces are kept as they come (a line feed
// between two pieces could fall inside a JSON string or number); one line feed
// closes the whole reply once the transfer is done.
struct ReplyText {
    std::string text;
    bool received = false;
    bool tooLarge = false;
};

size_t OnReplyPiece(char* data, size_t size, size_t count, void* target) {
    const size_t bytes = size * count;
    auto* reply = static_cast<ReplyText*>(target);
    // A reply without a length (chunked, or read until the close) is cut off
    // at the cap: answering fewer bytes than given ends the transfer.
    if (bytes > kMaxReplyBytes - reply->text.size()) {
        reply->tooLarge = true;
        return 0;
    }
    reply->text.append(data, bytes);
    reply->received = true;
    return bytes;
}

}  // namespace

int HttpSend(std::string strUrl, std::string strPath, std::string strBody, std::string& strReply, int nTimeout) {
    CURL* curl = curl_easy_init();
    // Wire text fixed by the design.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type:application/json;charset=UTF-8");
    const std::string url = strUrl + strPath;
    if (!curl) {
        curl_slist_free_all(headers);
        return -1;
    }

    ReplyText reply;
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The back end speaks HTTP(S); a URL that names another scheme (file:,
    // ftp:, ...) fails instead of reading or sending elsewhere.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnReplyPiece);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");  // wire text fixed by the design
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, strBody.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(nTimeout));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(nTimeout));
    // Several threads transfer at once: no signals (libcurl's rule for
    // threaded use; name look-ups are asynchronous and still time out).
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A reply that announces a longer body is refused before its body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));

    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (reply.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        LOG_ERROR("back-end reply from %s is over %zu bytes: request failed", url.c_str(), kMaxReplyBytes);
        return kReplyTooLarge;
    }
    if (code != CURLE_OK) return static_cast<int>(code);
    if (reply.received) reply.text += '\n';
    strReply = std::move(reply.text);
    return 0;
}

}  // namespace httpcurl
