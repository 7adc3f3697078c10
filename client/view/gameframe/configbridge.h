// The rules of the portal's configuration bridge, without I/O: which keys the
// page may name (any the store can hold: letters, digits and "_", at most
// kMaxKeyBytes), which contents it may store, which keys hold secrets (stored
// protected, never logged), the section and file that
// "is_server" selects, the translations of "pixel", the device facts that are
// answered from the device record, and the reading of "auto_start".
//
// `GameWeb` reads and writes the files through `Config`; everything it
// decides before that is here, so that the decisions are tested as tables.
// Thread-safe: no state.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

class ConfigBridge {
public:
    // The longest content the page may store, in UTF-8 bytes.
    static constexpr int kMaxContentBytes = 4096;
    // The longest key the page may name.
    static constexpr int kMaxKeyBytes = 64;

    // The keys the page may read and write: 1 to kMaxKeyBytes letters,
    // digits and "_" (the store's own key grammar), so that no key can
    // reach past its line. Compared exactly, letter case included.
    static bool isAcceptableKey(const QString& key);
    // Keys whose values are secrets: "password", "token" and any key ending
    // in either ("turn_password", "user_token"), letter case ignored. Their
    // non-empty values are stored protected and never logged.
    static bool isSecretKey(const QString& key);
    // A content the files can hold: at most kMaxContentBytes bytes of UTF-8,
    // no CR, LF or NUL.
    static bool isAcceptableContent(const QString& content);

    // "is_server" as a section selector, read as an integer: a whole
    // number, or a text holding a decimal integer, counts as that integer,
    // true as 1 and false as 0; a number with a fraction selects "Other";
    // anything else counts as 0. 1 selects "SVRSetting", 0 "CLISetting",
    // any other integer "Other".
    enum class Section { Server, Client, Other };
    static Section sectionOf(const QJsonValue& isServer);
    static QString sectionName(Section section);
    // True when the key lives in the common file ("device_name" of the
    // client section); every other key lives in the per-user file.
    static bool inCommonFile(Section section, const QString& key);
    // The keys of the client section answered from the device record.
    static bool isDeviceFact(const QString& key);

    // "2K" -> "1440P" and "4K" -> "2160P" regardless of letter case; any
    // other value unchanged.
    static QString pixelToStore(const QString& value);
    // "1440P" -> "2K" and "2160P" -> "4K" (exact matches); any other value
    // as stored.
    static QString pixelToPage(const QString& value);

    // "auto_start" as the page writes it: "1" exactly stores "1" (on),
    // anything else "0" (off).
    static QString autoStartToStore(const QString& content);
    // The stored "auto_start" read as a decimal integer from its start
    // ("1x" is 1, "" and "x" are 0); start with the session is on for 1.
    static bool autoStartOn(const QString& stored);

    // The text logged for a value: asterisks for a secret key's.
    static QString loggedValue(const QString& key, const QString& value);
};
