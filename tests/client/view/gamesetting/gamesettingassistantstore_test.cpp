// The assistant's saved logins in a real per-user settings file: stored
// protected (no readable form of a password in the file), read back in
// order with hostile names, older "|"-joined lists read and moved to the
// protected form, undecipherable passwords kept as stored, and nothing
// written when a password cannot be protected.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "PlayerFolders.h"
#include "config/config.h"
#include "dataprotection.h"
#include "other/algorithm.h"
#include "other/ciphersettings.h"
#include "view/gamesetting/gamesettingassistantstore.h"

namespace {

T_AssistantAccount Account(const char* user, const char* password) {
    T_AssistantAccount a;
    a.user = QString::fromUtf8(user);
    a.password = QString::fromUtf8(password);
    return a;
}

class AssistantStoreTest : public ::testing::Test {
protected:
    std::string userFile() const {
        std::ifstream in(tmp / "data/player_1/player_1", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Whether the file holds the password in any form that reads back
    // without the user's key: as it is, its UTF-8 Base64, hex, or the
    // older AES form (which the program's own key opens).
    ::testing::AssertionResult readableIn(const std::string& file, const QString& password) const {
        const QByteArray plain = password.toUtf8();
        std::string legacy;
        Algorithm::instance().aesEncrypt(plain.toStdString(), legacy);
        const std::string forms[] = {plain.toStdString(), plain.toBase64().toStdString(), plain.toHex().toStdString(),
                                     legacy};
        for (const std::string& f : forms) {
            if (!f.empty() && file.find(f) != std::string::npos) return ::testing::AssertionSuccess() << f;
        }
        return ::testing::AssertionFailure();
    }

    gamesettingtest::PlayerFolders player;
    const testsupport::TempDir& tmp = player.tmp;
};

}  // namespace

TEST_F(AssistantStoreTest, NothingStoredGivesNoAccounts) {
    QVector<T_AssistantAccount> accounts{Account("x", "y")};
    EXPECT_FALSE(GameSettingAssistantStore::load(accounts));
    EXPECT_TRUE(accounts.isEmpty());
}

TEST_F(AssistantStoreTest, SavedAccountsReadBackInOrderAndNoPasswordIsReadable) {
    const QVector<T_AssistantAccount> saved = {
        Account("first|name", "pa|ss\"word"),
        Account("\xe7\x8e\xa9\xe5\xae\xb6 \"two\"\nline", "\xe5\xaf\x86\xe7\xa0\x81-secret-2"),
        Account("[CLISetting]\nassistant_content=x", "third=password;#"),
    };
    ASSERT_TRUE(GameSettingAssistantStore::save(saved));
    const std::string file = userFile();
    for (const auto& a : saved) EXPECT_FALSE(readableIn(file, a.password)) << a.user.toStdString();
    EXPECT_EQ(std::string::npos, GameSettingAssistantStore::storedText().find('\n'));

    QVector<T_AssistantAccount> loaded;
    ASSERT_TRUE(GameSettingAssistantStore::load(loaded));
    ASSERT_EQ(3, loaded.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(saved[i].user, loaded[i].user) << i;
        EXPECT_EQ(saved[i].password, loaded[i].password) << i;
        EXPECT_TRUE(loaded[i].stored.isEmpty()) << i;
    }
    // The file gained no section or key from a name.
    EXPECT_EQ("", Config::instance().getValue(true, "CLISetting", "assistant_content=x", ""));

    // Saving nothing leaves the empty text.
    ASSERT_TRUE(GameSettingAssistantStore::save({}));
    EXPECT_EQ("", GameSettingAssistantStore::storedText());
    EXPECT_FALSE(GameSettingAssistantStore::load(loaded));
}

TEST_F(AssistantStoreTest, AnOlderJoinedListIsReadAndStoredProtectedAtTheNextSave) {
    std::string enc1, enc2;
    ASSERT_TRUE(Algorithm::instance().aesEncrypt("old-password-1", enc1));
    ASSERT_TRUE(Algorithm::instance().aesEncrypt("old-password-2", enc2));
    ASSERT_TRUE(Config::instance().setValue(true, "CLISetting", "assistant_content",
                                            "user1|" + enc1 + "|user2|garbage|user3|" + enc2 + "|tail"));
    QVector<T_AssistantAccount> loaded;
    ASSERT_TRUE(GameSettingAssistantStore::load(loaded));
    ASSERT_EQ(4, loaded.size());
    EXPECT_EQ("user1", loaded[0].user);
    EXPECT_EQ("old-password-1", loaded[0].password);
    EXPECT_EQ("user2", loaded[1].user);
    EXPECT_EQ("", loaded[1].password);  // does not decipher: listed, kept as stored
    EXPECT_EQ("garbage", loaded[1].stored);
    EXPECT_EQ("old-password-2", loaded[2].password);
    EXPECT_EQ("tail", loaded[3].user);  // a part without its password
    EXPECT_EQ("", loaded[3].password);
    EXPECT_EQ("", loaded[3].stored);

    ASSERT_TRUE(GameSettingAssistantStore::save(loaded));
    const std::string file = userFile();
    EXPECT_FALSE(readableIn(file, "old-password-1"));
    EXPECT_FALSE(readableIn(file, "old-password-2"));
    EXPECT_EQ(std::string::npos, file.find(enc1));
    const std::string text = GameSettingAssistantStore::storedText();
    EXPECT_EQ('{', text[0]);
    EXPECT_NE(std::string::npos, text.find("\"password\":\"garbage\""));

    QVector<T_AssistantAccount> again;
    ASSERT_TRUE(GameSettingAssistantStore::load(again));
    ASSERT_EQ(4, again.size());
    EXPECT_EQ("old-password-1", again[0].password);
    EXPECT_EQ("garbage", again[1].stored);
    EXPECT_EQ("old-password-2", again[2].password);
}

TEST_F(AssistantStoreTest, APasswordProtectedForAnotherUserKeepsItsStoredText) {
    ASSERT_TRUE(GameSettingAssistantStore::save({Account("mine", "pw-mine")}));
    const std::string mine = GameSettingAssistantStore::storedText();
    // Another key: what this user's key sealed no longer opens.
    win::DataProtection::SetFolder(tmp / "other-protect");
    QVector<T_AssistantAccount> loaded;
    ASSERT_TRUE(GameSettingAssistantStore::load(loaded));
    ASSERT_EQ(1, loaded.size());
    EXPECT_EQ("", loaded[0].password);
    ASSERT_FALSE(loaded[0].stored.isEmpty());
    loaded.push_back(Account("second", "pw-second"));
    ASSERT_TRUE(GameSettingAssistantStore::save(loaded));
    const std::string after = GameSettingAssistantStore::storedText();
    EXPECT_NE(std::string::npos, after.find(loaded[0].stored.toStdString()));
    EXPECT_EQ(0u, after.find(mine.substr(0, mine.size() - 2)));  // the first entry unchanged
}

TEST_F(AssistantStoreTest, NothingIsWrittenWhenAPasswordCannotBeProtected) {
    ASSERT_TRUE(GameSettingAssistantStore::save({Account("kept", "pw")}));
    const std::string before = GameSettingAssistantStore::storedText();
    // A key file that others may read is refused by the layer.
    const std::string folder = tmp / "open-protect";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    {
        std::ofstream key(folder + "/user.key", std::ios::binary);
        key << std::string(32, 'k');
    }
    ASSERT_EQ(0, ::chmod((folder + "/user.key").c_str(), 0644));
    win::DataProtection::SetFolder(folder);
    EXPECT_FALSE(GameSettingAssistantStore::save({Account("new", "pw-new")}));
    EXPECT_EQ(before, GameSettingAssistantStore::storedText());
    EXPECT_FALSE(readableIn(userFile(), "pw-new"));
}
