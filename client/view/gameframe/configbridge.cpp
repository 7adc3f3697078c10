/*
 * Answers questions about a configuration key, its content and its section from the arguments
 * alone, keeping no state between calls. sectionOf turns a JSON selector into the Section that
 * sectionName and inCommonFile take, and loggedValue masks by isSecretKey's answer. None of the
 * other functions calls isAcceptableKey or isAcceptableContent, so a caller that needs those
 * limits has to check them itself.
 */
#include "view/gameframe/configbridge.h"

bool ConfigBridge::isAcceptableKey(const QString& key) {
    // size() counts UTF-16 units, which equals bytes for every key that passes, since the loop
    // admits ASCII alone.
    if (key.isEmpty() || key.size() > kMaxKeyBytes) return false;
    for (QChar c : key) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        if (!ok) return false;
    }
    return true;
}

bool ConfigBridge::isSecretKey(const QString& key) {
    const QString k = key.toLower();
    return k.endsWith("password") || k.endsWith("token");
}

bool ConfigBridge::isAcceptableContent(const QString& content) {
    // The limit applies to encoded bytes: 2000 characters of three bytes each make 6000 and are
    // refused.
    const QByteArray bytes = content.toUtf8();
    if (bytes.size() > kMaxContentBytes) return false;
    for (char c : bytes) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

ConfigBridge::Section ConfigBridge::sectionOf(const QJsonValue& isServer) {
    bool ok = false;
    long long number = 0;
    if (isServer.isDouble()) {
        const double d = isServer.toDouble();
        // Truncation exposes a fraction: 1.5 becomes 1, differs, and selects Other, while 1.0 goes
        // on as 1.
        ok = d == static_cast<double>(static_cast<long long>(d));
        if (!ok) return Section::Other;
        number = static_cast<long long>(d);
    } else if (isServer.isBool()) {
        number = isServer.toBool() ? 1 : 0;
    } else if (isServer.isString()) {
        number = isServer.toString().toLongLong(&ok, 10);
        // Unparsable text such as "abc" therefore selects the client section.
        if (!ok) number = 0;
    }
    if (number == 1) return Section::Server;
    if (number == 0) return Section::Client;
    return Section::Other;
}

QString ConfigBridge::sectionName(Section section) {
    switch (section) {
        case Section::Server: return "SVRSetting";
        case Section::Client: return "CLISetting";
        case Section::Other: break;
    }
    return "Other";
}

bool ConfigBridge::inCommonFile(Section section, const QString& key) {
    return section == Section::Client && key == "device_name";
}

bool ConfigBridge::isDeviceFact(const QString& key) {
    return key == "sn" || key == "model" || key == "version_code" || key == "version_name" || key == "os";
}

// Letter case is not kept: "2k" is stored as "1440P" and comes back as "2K".
QString ConfigBridge::pixelToStore(const QString& value) {
    if (value.compare("2K", Qt::CaseInsensitive) == 0) return "1440P";
    if (value.compare("4K", Qt::CaseInsensitive) == 0) return "2160P";
    return value;
}

QString ConfigBridge::pixelToPage(const QString& value) {
    if (value == "1440P") return "2K";
    if (value == "2160P") return "4K";
    return value;
}

QString ConfigBridge::autoStartToStore(const QString& content) { return content == "1" ? "1" : "0"; }

bool ConfigBridge::autoStartOn(const QString& stored) {
    // Decimal digits from the start, with an optional sign, as atoi reads.
    int i = 0;
    bool negative = false;
    if (i < stored.size() && (stored[i] == '-' || stored[i] == '+')) negative = stored[i++] == '-';
    long long number = 0;
    // Stopping at 10 prevents overflow on long digit runs without changing the answer: "15" ends
    // at 15, while "001" still reaches 1.
    for (; i < stored.size() && stored[i] >= '0' && stored[i] <= '9' && number < 10; ++i) {
        number = number * 10 + (stored[i].unicode() - '0');
    }
    return !negative && number == 1;
}

QString ConfigBridge::loggedValue(const QString& key, const QString& value) {
    return isSecretKey(key) ? QString(value.size(), '*') : value;
}
