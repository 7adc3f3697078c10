/*
 * Carries the account list between memory and a single settings value. Loading fetches the text,
 * has the wire class split it into name and stored password, then deciphers each password on its
 * own, so one unreadable password does not cost the other accounts. Saving goes the opposite way
 * and replaces the whole value, so the caller has to pass the complete list each time.
 */
#include "view/gamesetting/gamesettingassistantstore.h"

#include <string>
#include <vector>

#include "config/config.h"
#include "dataprotection.h"
#include "other/algorithm.h"
#include "other/ciphersettings.h"
#include "tracery.h"
#include "view/gamesetting/gamesettingassistantwire.h"

namespace {

const char kSection[] = "CLISetting";     // settings name fixed by the design
const char kKey[] = "assistant_content";  // settings name fixed by the design

// The plain password of a stored text: the protected form first; a text of
// the older AES form with the saved-logins key.
bool Decipher(const std::string& stored, std::string* plain) {
    if (stored.empty()) return false;
    if (win::DataProtection::Unprotect(stored, plain)) return true;
    // A text in the protected form that failed to open is not tried as AES: it is reported as
    // undecipherable, and load then keeps it unchanged.
    if (win::DataProtection::LooksProtected(stored)) return false;
    std::string out;
    if (!Algorithm::instance().aesDecryptBase64(stored, out, CipherSettings::aesKey(), CipherSettings::aesIv())) {
        return false;
    }
    *plain = out;
    return true;
}

}  // namespace

std::string GameSettingAssistantStore::storedText() { return Config::instance().getValue(true, kSection, kKey, ""); }

bool GameSettingAssistantStore::load(QVector<T_AssistantAccount>& accounts) {
    accounts.clear();
    const std::string text = storedText();
    // The caller's list has already been cleared, so both false returns leave it empty.
    if (text.empty()) return false;
    std::vector<GameSettingAssistantWire::StoredAccount> stored;
    GameSettingAssistantWire::StoredFormat format;
    if (!GameSettingAssistantWire::parseStoredList(text, &stored, &format)) {
        LOG_ERROR("assistant: the stored accounts do not read");
        return false;
    }
    for (const auto& s : stored) {
        T_AssistantAccount a;
        a.user = QString::fromStdString(s.user);
        std::string plain;
        if (Decipher(s.stored, &plain)) {
            a.password = QString::fromStdString(plain);
        } else {
            a.stored = QString::fromStdString(s.stored);
        }
        accounts.push_back(a);
    }
    return true;
}

bool GameSettingAssistantStore::save(const QVector<T_AssistantAccount>& accounts) {
    std::vector<GameSettingAssistantWire::StoredAccount> stored;
    for (const T_AssistantAccount& a : accounts) {
        GameSettingAssistantWire::StoredAccount s;
        s.user = a.user.toStdString();
        // A plain password takes precedence over a kept stored text; the stored text is written
        // back only while the password is empty.
        if (!a.password.isEmpty()) {
            if (!win::DataProtection::Protect(a.password.toStdString(), &s.stored)) {
                LOG_ERROR("assistant: a password could not be protected; nothing stored");
                // Leaves before setValue, so the previous value stays whole instead of being
                // replaced by a partial list.
                return false;
            }
        } else {
            s.stored = a.stored.toStdString();
        }
        stored.push_back(s);
    }
    // No accounts are written as an empty text, not as a JSON object with an empty array; load
    // then returns false for it.
    const std::string text = accounts.isEmpty() ? std::string() : GameSettingAssistantWire::buildStoredList(stored);
    return Config::instance().setValue(true, kSection, kKey, text);
}
