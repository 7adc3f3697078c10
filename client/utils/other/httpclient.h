// The back end's form-POST client. One operation: post a URL-encoded form
// (fields in key order) and get the reply body, an error text and whether
// the reply is enciphered (content type "octet-stream").
//
// HTTPS is chosen by the URL's scheme. TLS verifies the server's certificate
// chain (system roots, plus the CA file of the "ca_location" setting when one
// is set) and its name against the URL's host; an invalid certificate fails
// the request. Connect and receive time-outs are explicit settings.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class HttpCancel;

class HttpClient {
public:
    static HttpClient& instance();
    // A client that sends the given OS short name in its user agent.
    explicit HttpClient(std::string osShortName);

    // True only for status 200: the body is appended to body, error is
    // empty. Otherwise false with error set ("801[..]"/"802[000-ex] = .." over
    // HTTP, "803[..]"/"804[000-ex = ].." over HTTPS) and body unchanged.
    // octetStream is set from the reply's content type (kept when no reply
    // came).
    //
    // With a cancel switch (HttpCancel) the request can be ended from another
    // thread while it waits for its reply; a cancelled request fails with
    // the transport error text "cancelled", also when part of the body had
    // come.
    //
    // A reply body is taken up to kMaxReplyBytes: a longer one (announced or
    // received) fails at once with the transport error text
    // kReplyTooLargeText, and one that ends before its announced length
    // fails with kReplyCutOffText; body stays unchanged in both cases.
    //
    // The whole request, from its send to the last byte of its reply, has
    // an overall deadline (deadlineMs, enough for the largest reply at a slow
    // line): a reply still under way then (one that trickles in, each read
    // within the receive time-out) fails with the transport error text
    // kReplyTooSlowText.
    bool post(std::string url, std::map<std::string, std::string> fields, std::string& body, std::string& error,
              bool& octetStream, HttpCancel* cancel = nullptr);

    // The largest reply body taken (as the session library's back-end
    // requests take it).
    static constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;
    static constexpr const char* kReplyTooLargeText = "reply too large";
    static constexpr const char* kReplyCutOffText = "reply cut off";
    static constexpr const char* kReplyTooSlowText = "reply too slow";
    // Whether a failed post's error says that the reply was refused for its
    // size: the back end sends the same reply again, so asking again does
    // not help (unlike a failure of the line or of the server).
    static bool refusedForSize(const std::string& error);

    // What a log line shows of a reply: the masked text (mask, or
    // tracery::MaskSecrets when null) cut to kReplyLogBytes as
    // tracery::Excerpt cuts it; a reply over kReplyMaskBytes is not masked
    // (or shown) at all, only its size. Callers compute it only when
    // logWrites says the line will be written.
    static constexpr size_t kReplyLogBytes = 4096;
    static constexpr size_t kReplyMaskBytes = 64 * 1024;
    static std::string replyExcerpt(const std::string& text, std::string (*mask)(const std::string&) = nullptr);
    // Whether a line of the level (0 trace .. 4 error) is written now.
    static bool logWrites(int level);

    const std::string& osShortName() const { return m_strOsName; }
    std::string userAgent() const;

    // Settings (process-wide).
    // A PEM file or folder of CA certificates trusted besides the system's.
    static void setCaLocation(const std::string& caLocation);
    static std::string caLocation();
    static void setTimeouts(int connectMs, int receiveMs);
    static int connectTimeoutMs();
    static int receiveTimeoutMs();
    // The overall deadline of one request (60 s unless set; tests use short
    // ones).
    static constexpr int kDefaultDeadlineMs = 60000;
    static void setDeadlineMs(int ms);
    static int deadlineMs();
    // Reads [Network] ca_location, connect_timeout_ms, receive_timeout_ms and
    // request_deadline_ms of the common configuration file; absent keys keep
    // their values.
    static void loadSettingsFromConfig();

    // Wire pieces (no I/O).
    static std::string osShortNameOf(const std::string& osCaption);
    static std::string userAgentOf(const std::string& versionCode, const std::string& versionName,
                                   const std::string& osShortName);
    static std::string formBody(const std::map<std::string, std::string>& fields);
    // The request target: the URL's path, percent-encoded, without query or
    // fragment ("/" when the path is empty).
    static std::string requestTarget(const std::string& url);
    static std::string statusError(bool https, int status, const std::string& reason);
    static std::string exceptionError(bool https, const std::string& text);

private:
    std::string m_strOsName;
};
