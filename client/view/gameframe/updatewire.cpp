#include "view/gameframe/updatewire.h"

#include <QHostAddress>

#include <climits>

int UpdateWire::leadingInt(const std::string& text, bool* ok) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        value = value * 10 + (text[i] - '0');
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
    if (!ok || value < kMinIntervalMs) return kDefaultIntervalMs;
    return value;
}

int UpdateWire::installedCode(const std::string& registryText, int ownCode) {
    bool ok = false;
    const int value = leadingInt(registryText, &ok);
    return ok ? value : ownCode;
}

bool UpdateWire::isAllowedUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    const QHostAddress host(url.host());
    return !host.isNull() && host.isLoopback();
}

QString UpdateWire::installerFileName(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!isAllowedUrl(url)) return QString();
    // The last element of the path as sent, then its escapes decoded, so an
    // escaped "%2F" or "%2e%2e" is seen for what it is and refused.
    const QString path = url.path(QUrl::FullyEncoded);
    const QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf('/') + 1).toUtf8());
    if (name.isEmpty() || name == "." || name.contains("..") || name.contains('/') || name.contains('\\') ||
        name.contains(QChar(0))) {
        return QString();
    }
    return name;
}
