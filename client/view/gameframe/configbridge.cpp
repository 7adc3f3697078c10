#include "view/gameframe/configbridge.h"

#include <QSet>

namespace {

const QSet<QString>& KnownKeys() {
    static const QSet<QString> keys = {
        // client settings
        "pixel", "fps", "decode_type", "auto_start", "free_off", "free_time", "full_screen", "screen_zoom",
        "internet_info", "screen_display", "manipulation_info", "chat_message", "key_1", "key_2", "key_3",
        // server settings
        "encode_type", "safe_mode", "password", "mute", "is_notice",
        // device facts and the device name
        "device_name", "sn", "model", "version_code", "version_name", "os"};
    return keys;
}

}  // namespace

bool ConfigBridge::isKnownKey(const QString& key) { return KnownKeys().contains(key); }

bool ConfigBridge::isAcceptableContent(const QString& content) {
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
        ok = d == static_cast<double>(static_cast<long long>(d));
        number = static_cast<long long>(d);
    } else if (isServer.isString()) {
        number = isServer.toString().toLongLong(&ok, 10);
    }
    if (!ok) return Section::Other;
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
    for (; i < stored.size() && stored[i] >= '0' && stored[i] <= '9' && number < 10; ++i) {
        number = number * 10 + (stored[i].unicode() - '0');
    }
    return !negative && number == 1;
}

QString ConfigBridge::loggedValue(const QString& key, const QString& value) {
    return key == "password" ? QString(value.size(), '*') : value;
}
