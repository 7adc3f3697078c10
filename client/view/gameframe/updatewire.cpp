/*
 * Turns the update check's texts into typed values and refuses what it cannot use. leadingInt is
 * the base for the numbers: the interval, the installed code, the offered code and the reply's
 * flags go through it, and its callers choose their own fallback. installerFileName builds on
 * isAllowedUrl, so a name comes only from an accepted address. requestForm gives the fields to
 * send; parseReply takes the answer's JSON text, gathers the record in a local copy, and leaves
 * its log lines to the caller.
 */
#include "view/gameframe/updatewire.h"

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>

#include <QHostAddress>

#include <climits>
#include <cstdio>

#include "other/replyjson.h"
#include "other/stringfunc.h"

// Skips no leading blanks and ignores what follows the digits: "12abc" gives 12, while " 12" and
// "-" give 0 with ok false. A caller that passes no ok cannot tell a failure from a real 0.
int UpdateWire::leadingInt(const std::string& text, bool* ok) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        value = value * 10 + (text[i] - '0');
        // One past INT_MAX stays in play because the sign is applied later: "-2147483648" is a
        // valid int, while "2147483648" fails the range test below. Stopping here also keeps a
        // long run of digits from overflowing value.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            if (ok) *ok = false;
            return 0;
        }
    }
    if (negative) value = -value;
    const bool fits = digits && value >= INT_MIN && value <= INT_MAX;
    if (ok) *ok = fits;
    return fits ? static_cast<int>(value) : 0;
}

long long UpdateWire::intervalMs(const std::string& text) {
    bool ok = false;
    const int value = leadingInt(text, &ok);
    // "59999" gives 3600000, while "60000" is used as it is.
    if (!ok || value < kMinIntervalMs) return kDefaultIntervalMs;
    return value;
}

int UpdateWire::installedCode(const std::string& registryText, int ownCode) {
    bool ok = false;
    const int value = leadingInt(registryText, &ok);
    // A readable 0 or negative number is kept; only a failed read falls back to ownCode.
    return ok ? value : ownCode;
}

std::string UpdateWire::installedVersion(const std::string& registryText, const std::string& ownName) {
    const bool blank = registryText.find_first_not_of(" \t\r\n") == std::string::npos;
    // Blanks only decide the choice; the registry text itself is returned untrimmed.
    return blank ? ownName : registryText;
}

bool UpdateWire::isAllowedUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    // QHostAddress parses numeric addresses and looks up no names, so a numeric loopback host
    // passes, while the name localhost gives a null address and is refused.
    const QHostAddress host(url.host());
    return !host.isNull() && host.isLoopback();
}

QString UpdateWire::installerFileName(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!isAllowedUrl(url)) return QString();
    // The last element of the path as sent, then its escapes decoded, so an
    // escaped "%2F" or "%2e%2e" is seen for what it is and refused.
    const QString path = url.path(QUrl::FullyEncoded);
    // Cutting has to come before decoding: the element "a%2Fb.exe" becomes "a/b.exe" and fails the
    // separator test, whereas decoding first would yield a plain "b.exe".
    const QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf('/') + 1).toUtf8());
    if (name.isEmpty() || name == "." || name.contains("..") || name.contains('/') || name.contains('\\') ||
        name.contains(QChar(0))) {
        return QString();
    }
    return name;
}

UpdateWire::Form UpdateWire::requestForm(const T_DeviceInfo& device) {
    Form form;
    form["device_name"] = AnsiToUtf8(device.device_name);
    form["model"] = AnsiToUtf8(device.model);
    form["os"] = AnsiToUtf8(device.os);
    form["sn"] = AnsiToUtf8(device.sn);
    form["version_code"] = AnsiToUtf8(device.version_code);
    form["version_name"] = AnsiToUtf8(device.version_name);
    return form;
}

namespace {

const int kTrace = 0;
const int kError = 4;

std::string Line(const char* format, const std::string& value) {
    // Puts the value in by text replacement, not through snprintf, so it may have any length and a
    // percent sign in it stays literal.
    std::string out(format);
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, value);
    return out;
}

std::string Line(const char* format, int value) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

bool UpdateWire::parseReply(const std::string& reply, T_UPDATE* update, LogLines& log) {
    using replyjson::TextOf;
    auto missing = [&log](const char* key) {
        log.emplace_back(kError, std::string("Parse message failed! Cannot get [") + key + "]");  // log text fixed by the design
        return false;
    };
    try {
        Poco::JSON::Object::Ptr root = replyjson::ParseObject(reply);
        // Joins the path of a parse failure: the catch below logs the line and the function
        // returns false.
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        if (!root->has("status")) return missing("status");
        const int status = replyjson::IntOf(root->get("status"));
        // msg is required before status is judged, because the error line for a status other than
        // 200 quotes it.
        if (!root->has("msg")) return missing("msg");
        if (status != 200) {
            log.emplace_back(kError, "get update info is error. " + TextOf(root->get("msg")));  // log text fixed by the design
            return false;
        }
        if (!root->has("data") || root->isNull("data")) return missing("data");
        Poco::JSON::Object::Ptr data = root->getObject("data");
        if (data.isNull()) throw Poco::JSON::JSONException("data is no object");
        T_UPDATE record;
        // Read in the order the request logs them; the first missing key ends it.
        const char* const order[] = {"version_code", "version_name",     "version_url",    "title", "content",
                                     "is_tip",       "is_force_upgrade", "is_hot_upgrade", "md5"};
        std::map<std::string, std::string> text;
        for (const char* key : order) {
            if (!data->has(key) || data->isNull(key)) return missing(key);
            text[key] = TextOf(data->get(key));
        }
        auto flag = [](const std::string& value) {
            bool ok = false;
            // "1", "01" and "1x" count as set; "2" and "true" do not. The call fills ok, so it
            // must stay on the left of the test.
            return leadingInt(value, &ok) == 1 && ok;
        };
        // An unreadable code becomes 0, which isNewer turns down against an installed code of 0 or
        // more.
        record.version_code = leadingInt(text["version_code"]);
        record.version_name = text["version_name"];
        record.version_url = text["version_url"];
        record.title = text["title"];
        record.content = text["content"];
        record.is_tip = flag(text["is_tip"]);
        record.is_force_upgrade = flag(text["is_force_upgrade"]);
        record.is_hot_upgrade = flag(text["is_hot_upgrade"]);
        record.md5 = text["md5"];
        // Log texts below fixed by the design.
        log.emplace_back(kTrace, "------------------------- update info --------------------------------");
        log.emplace_back(kTrace, Line("version_code     = %d", record.version_code));
        log.emplace_back(kTrace, Line("version_name     = %s", record.version_name));
        log.emplace_back(kTrace, Line("version_url      = %s", record.version_url));
        log.emplace_back(kTrace, Line("title            = %s", record.title));
        log.emplace_back(kTrace, Line("content          = %s", record.content));
        log.emplace_back(kTrace, Line("is_tip           = %d", record.is_tip ? 1 : 0));
        log.emplace_back(kTrace, Line("is_force_upgrade = %d", record.is_force_upgrade ? 1 : 0));
        log.emplace_back(kTrace, Line("is_hot_upgrade   = %d", record.is_hot_upgrade ? 1 : 0));
        log.emplace_back(kTrace, Line("md5              = %s", record.md5));
        log.emplace_back(kTrace, "----------------------------------------------------------------------");
        *update = record;
        return true;
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so this handler must stand before the
        // general one to be reached.
        log.emplace_back(kError, "get update exception: " + replyjson::ExceptionText(e));  // log text fixed by the design
    } catch (const std::exception& e) {
        log.emplace_back(kError, std::string("get update exception: std::exception===") + e.what());
    }
    return false;
}
