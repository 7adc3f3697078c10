/*
 * Posts a URL-encoded form over HTTP or HTTPS and returns either the reply's body or an error
 * text. post builds a new session for each request, sends the form and reads the reply piece by
 * piece, while a deadline, a size limit and an optional cancel switch can each end it. The
 * settings are shared by the whole process, so they should be loaded before the first request that
 * is to use them. Exceptions from Poco and the standard library during the exchange come back as
 * error texts.
 */
#include "other/httpclient.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "config/config.h"
#include "other/appversion.h"
#include "other/httpcancel.h"
#include "other/systeminfo.h"
#include "tracery.h"

namespace {

// Guards the string below only. The time values are atomics, each set and read on its own, so a
// request that runs during setTimeouts may see one new and one old value.
std::mutex g_settingsMutex;
std::string g_caLocation;
std::atomic<int> g_connectMs{10000};
std::atomic<int> g_receiveMs{30000};
std::atomic<int> g_deadlineMs{HttpClient::kDefaultDeadlineMs};

const char* const kCipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

// Certificates that fail verification are rejected, never asked about.
void RegisterRejectHandler() {
    static std::once_flag once;
    // The SSL manager is shared by the whole process, so it is set up once, and threads that
    // arrive meanwhile wait for it. The sessions get contexts of their own from MakeClientContext,
    // but the handler registered here is asked for them too.
    std::call_once(once, [] {
        Poco::Net::Context::Ptr ctx(new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "",
                                                           Poco::Net::Context::VERIFY_RELAXED, 9, true, kCipherList));
        // The argument false makes the handler act on errors of the client side.
        Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> reject(new Poco::Net::RejectCertificateHandler(false));
        Poco::Net::SSLManager::instance().initializeClient(nullptr, reject, ctx);
    });
}

Poco::Net::Context::Ptr MakeClientContext() {
    // Made anew for each HTTPS request, so a changed certificate location takes effect with the
    // next one.
    Poco::Net::Context::Ptr ctx(new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, HttpClient::caLocation(),
                                                       Poco::Net::Context::VERIFY_RELAXED, 9, true, kCipherList));
    // A server that offers nothing newer than TLS 1.1 fails in the handshake.
    ctx->disableProtocols(Poco::Net::Context::PROTO_SSLV2 | Poco::Net::Context::PROTO_SSLV3 |
                          Poco::Net::Context::PROTO_TLSV1 | Poco::Net::Context::PROTO_TLSV1_1);
    return ctx;
}

}  // namespace

HttpClient& HttpClient::instance() {
    // Created on first use, so the system's name is looked up once and then kept for every user
    // agent.
    static HttpClient client(osShortNameOf(SystemInfo::getOsName()));
    return client;
}

HttpClient::HttpClient(std::string osShortName) : m_strOsName(std::move(osShortName)) {}

void HttpClient::setCaLocation(const std::string& caLocation) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_caLocation = caLocation;
}

std::string HttpClient::caLocation() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_caLocation;
}

void HttpClient::setTimeouts(int connectMs, int receiveMs) {
    // Zero and negative values become 1 ms: setTimeouts(0, -5) stores 1 and 1.
    g_connectMs = connectMs > 0 ? connectMs : 1;
    g_receiveMs = receiveMs > 0 ? receiveMs : 1;
}

int HttpClient::connectTimeoutMs() { return g_connectMs.load(); }

int HttpClient::receiveTimeoutMs() { return g_receiveMs.load(); }

// Here a value of zero or less brings back the default, not 1 ms as for the time-outs.
void HttpClient::setDeadlineMs(int ms) { g_deadlineMs = ms > 0 ? ms : kDefaultDeadlineMs; }

int HttpClient::deadlineMs() { return g_deadlineMs.load(); }

bool HttpClient::refusedForSize(const std::string& error) {
    // exceptionError puts its prefix before the text, so the end of the string is compared. The
    // size test comes first because the subtraction would wrap around for a shorter error.
    const std::string tail = kReplyTooLargeText;
    return error.size() >= tail.size() && error.compare(error.size() - tail.size(), tail.size(), tail) == 0;
}

void HttpClient::loadSettingsFromConfig() {
    Config& c = Config::instance();
    setCaLocation(c.getValue(false, "Network", "ca_location", caLocation()));
    // atoi gives 0 for a text that is no number. The setters turn that into 1 ms for the two
    // time-outs, but into the default for the deadline.
    int connectMs = atoi(c.getValue(false, "Network", "connect_timeout_ms", std::to_string(g_connectMs.load())).c_str());
    int receiveMs = atoi(c.getValue(false, "Network", "receive_timeout_ms", std::to_string(g_receiveMs.load())).c_str());
    setTimeouts(connectMs, receiveMs);
    setDeadlineMs(
        atoi(c.getValue(false, "Network", "request_deadline_ms", std::to_string(g_deadlineMs.load())).c_str()));
}

std::string HttpClient::osShortNameOf(const std::string& osCaption) {
    // The whole caption has to match: "Microsoft Windows 10" gives "WIN10", while "Microsoft
    // Windows 10 Pro" is returned unchanged.
    if (osCaption == "Microsoft Windows 7") return "WIN7";
    if (osCaption == "Microsoft Windows 8") return "WIN8";
    if (osCaption == "Microsoft Windows 8.1") return "WIN8.1";
    if (osCaption == "Microsoft Windows 10") return "WIN10";
    return osCaption;
}

std::string HttpClient::userAgentOf(const std::string& versionCode, const std::string& versionName,
                                    const std::string& osShortName) {
    char buf[200];
    // The fixed text takes 135 of the 199 usable characters, which leaves 64 for the three values
    // together. A longer result is cut at the end, not overrun.
    snprintf(buf, sizeof(buf),
             "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:35.0) AppleWebKit/537.36 (KHTML, like Gecko) "
             "Chrome/46.0.2490.86 Safari/537.36 Vellmar/PC/%s %s OS(%s)",
             versionCode.c_str(), versionName.c_str(), osShortName.c_str());
    return buf;
}

std::string HttpClient::userAgent() const {
    return userAgentOf(GetVersionCode(), GetVersionName(), m_strOsName);
}

std::string HttpClient::formBody(const std::map<std::string, std::string>& fields) {
    Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_URL);
    for (const auto& f : fields) form.add(f.first, f.second);
    std::ostringstream out;
    form.write(out);
    return out.str();
}

std::string HttpClient::requestTarget(const std::string& url) {
    // Only the path is kept: a URL ending in "/a/b?x=1#y" gives "/a/b", and one without a path
    // gives "/".
    Poco::URI uri(url);
    uri.setQuery("");
    uri.setFragment("");
    std::string target = uri.getPathEtc();
    return target.empty() ? "/" : target;
}

std::string HttpClient::replyExcerpt(const std::string& text, std::string (*mask)(const std::string&)) {
    // The size is checked on the full text, before the work of masking. The cut to kReplyLogBytes
    // comes after the mask, because a shortened JSON text could no longer be parsed and masked by
    // key.
    if (text.size() > kReplyMaskBytes) return "(" + std::to_string(text.size()) + " bytes, not shown)";
    return tracery::Excerpt(mask ? mask(text) : tracery::MaskSecrets(text), kReplyLogBytes);
}

bool HttpClient::logWrites(int level) { return level >= GetLogLevel_(); }

std::string HttpClient::statusError(bool https, int status, const std::string& reason) {
    char buf[100];
    // Status 404 with the reason "Not Found" gives "803[404-Not Found]" over HTTPS and
    // "801[404-Not Found]" over HTTP. A long reason is cut to fit 99 characters.
    snprintf(buf, sizeof(buf), https ? "803[%d-%s]" : "801[%d-%s]", status, reason.c_str());
    return buf;
}

std::string HttpClient::exceptionError(bool https, const std::string& text) {
    // The bracket stands in a different place in the two forms: "804[000-ex = ]cancelled" and
    // "802[000-ex] = cancelled". The text has to stay last, since refusedForSize looks for it
    // there.
    return (https ? "804[000-ex = ]" : "802[000-ex] = ") + text;
}

bool HttpClient::post(std::string url, std::map<std::string, std::string> fields, std::string& body,
                      std::string& error, bool& octetStream, HttpCancel* cancel) {
    bool https = false;
    // Ends the request before a connection is made. The URL has not been parsed yet, so the error
    // has the HTTP form even for an https URL.
    if (cancel != nullptr && cancel->isCancelled()) {
        error = exceptionError(false, "cancelled");
        return false;
    }
    // The socket listed with the cancel switch while the reply is awaited.
    struct Listed {
        // The destructor takes the socket off the list on every way out, exceptions included. It
        // does nothing until both fields are set, which happens only after attach has accepted the
        // socket.
        HttpCancel* cancel = nullptr;
        int socket = -1;
        ~Listed() {
            if (cancel != nullptr && socket >= 0) cancel->detach(socket);
        }
    };
    // One point in time for the whole request, so connecting and sending use up part of it. The
    // steady clock does not jump when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_deadlineMs.load());
    const auto deadlinePassed = [&deadline] { return std::chrono::steady_clock::now() >= deadline; };
    try {
        Poco::URI uri(url);
        https = uri.getScheme() == "https";
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (https) {
            RegisterRejectHandler();
            session.reset(new Poco::Net::HTTPSClientSession(uri.getHost(), uri.getPort(), MakeClientContext()));
        } else {
            session.reset(new Poco::Net::HTTPClientSession(uri.getHost(), uri.getPort()));
        }
        // An empty configuration makes the session connect directly, even if a global proxy is set
        // for Poco.
        session->setProxyConfig(Poco::Net::HTTPClientSession::ProxyConfig());
        session->setKeepAliveTimeout(Poco::Timespan(10000));
        // Timespan counts microseconds, so the default of 10000 ms becomes 10000000. The order is
        // connect, send, receive; sending shares the receive value.
        session->setTimeout(Poco::Timespan(static_cast<long>(g_connectMs.load()) * 1000),
                            Poco::Timespan(static_cast<long>(g_receiveMs.load()) * 1000),
                            Poco::Timespan(static_cast<long>(g_receiveMs.load()) * 1000));

        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, requestTarget(url),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("USER-AGENT", userAgent());
        Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_URL);
        for (const auto& f : fields) form.add(f.first, f.second);
        // Sets the content type and length, so it has to come before sendRequest, which writes the
        // headers.
        form.prepareSubmit(request);
        std::ostream& out = session->sendRequest(request);
        form.write(out);

        // The session (and its socket) outlives `listed`, which is declared
        // after it: the socket leaves the switch's list before it is closed.
        Listed listed;
        if (cancel != nullptr) {
            const int socket = static_cast<int>(session->socket().impl()->sockfd());
            // A cancel() that came during the connect or the send is noticed here, because attach
            // then refuses the socket.
            if (!cancel->attach(socket)) {
                error = exceptionError(https, "cancelled");
                return false;
            }
            listed.cancel = cancel;
            listed.socket = socket;
        }

        // Each receive waits at most until the deadline; the reads below take
        // what one receive brings, so a reply that trickles in ends there too.
        const auto boundNextReceive = [&]() -> bool {
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return false;
            // With 12000 ms left and a receive time-out of 30000 ms the next wait is 12000 ms;
            // with 50000 ms left it is 30000 ms.
            const long long wait = std::min<long long>(left, g_receiveMs.load());
            session->socket().setReceiveTimeout(Poco::Timespan(static_cast<long>(wait) * 1000));
            return true;
        };
        // The wait for the reply's headers has to be bounded too, before the reading loop starts.
        if (!boundNextReceive()) {
            error = exceptionError(https, kReplyTooSlowText);
            return false;
        }
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        octetStream = false;
        // Set before the status is checked, so it is also valid for a reply refused by its status.
        // A reply without a content type makes get throw, and the request fails with that
        // exception's text.
        octetStream = response.get("content-type").find("octet-stream") != std::string::npos;
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            error = statusError(https, static_cast<int>(response.getStatus()), response.getReason());
            return false;
        }
        // A reply longer than any the back end sends is refused as soon as
        // that is known, never held whole.
        const bool announced = response.hasContentLength();
        // A reply without an announced length gets -1 here and is held to the limit by the loop
        // alone.
        const Poco::Int64 length = announced ? response.getContentLength64() : -1;
        if (announced && length > static_cast<Poco::Int64>(kMaxReplyBytes)) {
            error = exceptionError(https, kReplyTooLargeText);
            return false;
        }
        std::string received;
        char buffer[8192];
        for (;;) {
            if (!boundNextReceive()) {
                error = exceptionError(https, kReplyTooSlowText);
                return false;
            }
            // At most one receive: peek waits for the next piece (or the
            // end), readsome takes what it brought.
            if (in.peek() == std::char_traits<char>::eof()) break;
            const std::streamsize n = in.readsome(buffer, sizeof(buffer));
            if (n <= 0) break;
            // Tested before the append, so the text held never exceeds the limit; a reply of
            // exactly kMaxReplyBytes is still accepted.
            if (received.size() + static_cast<size_t>(n) > kMaxReplyBytes) {
                error = exceptionError(https, kReplyTooLargeText);
                return false;
            }
            received.append(buffer, static_cast<size_t>(n));
        }
        // A cancelled request ends its read early: what came is no reply.
        if (cancel != nullptr && cancel->isCancelled()) {
            error = exceptionError(https, "cancelled");
            return false;
        }
        // A receive that failed (its time-out, the deadline, a broken line)
        // ends the reply where it was: cut off, not complete.
        if (in.bad()) {
            error = exceptionError(https, deadlinePassed() ? kReplyTooSlowText : kReplyCutOffText);
            return false;
        }
        // Finds a connection that closed early without a stream error, such as 600 bytes received
        // of 1000 announced.
        if (announced && static_cast<Poco::Int64>(received.size()) != length) {
            error = exceptionError(https, kReplyCutOffText);
            return false;
        }
        // The caller's body is touched only here, after every check, and the reply is added behind
        // what it already held.
        body.append(received);
        error.clear();
        return true;
    } catch (const Poco::TimeoutException& e) {
        // TimeoutException derives from Poco::Exception, so this handler has to stand first. A
        // cancel outranks the deadline, and the deadline outranks Poco's own text.
        error = exceptionError(https, cancel != nullptr && cancel->isCancelled() ? "cancelled"
                                      : deadlinePassed()                         ? kReplyTooSlowText
                                                                                 : e.displayText());
    } catch (const Poco::Exception& e) {
        // The shutdown done by cancel() can surface as a network exception, so the switch is asked
        // here as well.
        error = exceptionError(https, cancel != nullptr && cancel->isCancelled() ? "cancelled" : e.displayText());
    } catch (const std::exception& e) {
        error = exceptionError(https, e.what());
    }
    return false;
}
