// The game-account assistant's saved logins: T_AssistantAccount and the
// store that keeps them in the per-user settings file as [CLISetting]
// assistant_content (see GameSettingAssistantWire for the text's forms).
//
// Passwords are kept with the layer's data protection (the user's own key,
// win::DataProtection): the per-user file never holds one in a readable
// form. A password stored by an older version (AES texts of the "|"-joined
// list) is read with the saved-logins key of CipherSettings and stored
// protected at the next save. A stored password that does not decipher is
// listed with an empty password and keeps its stored text unchanged until
// the account is changed or deleted.
//
// GUI thread in practice; every call goes through Config, which serialises
// its file access, and keeps no state of its own. Nothing secret is logged.
#pragma once

#include <QString>
#include <QVector>

typedef struct stAssistantAccount {
    QString user;      // the platform user name, shown in the list
    QString password;  // the plain password, in memory only; empty when it did not decipher
    QString stored;    // the stored text of a password that did not decipher (kept as it is); else empty
} T_AssistantAccount;

class GameSettingAssistantStore {
public:
    // The saved logins in stored order; false (and none) when no text is
    // stored, no per-user file is selected or the stored text does not read.
    static bool load(QVector<T_AssistantAccount>& accounts);
    // Writes the logins in list order; false when a password could not be
    // protected (nothing is written then) or the file refused the value.
    static bool save(const QVector<T_AssistantAccount>& accounts);
    // The stored text as the file holds it, for checks.
    static std::string storedText();
};
