// What the game-account assistant writes and reads: the login text that a
// user name or password travels in to the game machine, the run path and
// argument text of a login, the stored list of accounts, and the check of
// the game platform that the page names.
//
// Login text (and its inverse, which the game machine's side applies):
//   byte i of the UTF-8 text (i from 0) becomes (b(i) - (i + 1) * step) mod
//   256; every scrambled byte is kept (a scrambled 0 too) and the result is
//   standard Base64 with "=" padding and no line break, however long.
//   The empty text gives the empty text.
// Run request of one login:
//   run path   "kqshell://" + platform      (platform: a plain name, below)
//   arguments  login(user) + " " + login(password)
// A plain platform name is what a platform is known by, and nothing that the
// game machine could read as more than a name: 1 to 64 bytes of ASCII
// letters, digits, "_", "." and "-", CJK unified ideographs (U+4E00 to
// U+9FFF, in UTF-8) and single spaces between words ("Epic Games",
// "Battle.net", "腾讯游戏"); no leading or trailing space, no separator,
// quote, percent sign, control or other character.
// The step is not a secret: it only keeps the texts from being read at a
// glance on the way; the link itself carries them.
//
// Stored list (the value of [CLISetting] assistant_content):
//   current   {"accounts":[{"user":"<name>","password":"<stored>"},...]}
//             one line of JSON; "<stored>" is the password's protected form
//             (or a stored text kept as it was read); a name may hold any
//             character, "|", quotes and line breaks included (escaped);
//             bytes that are no UTF-8 (an older list may hold names in
//             another code page) are written as U+FFFD, so that what is
//             written always reads back.
//   older     user1|stored1|user2|stored2...  split at every "|", read in
//             pairs; a trailing part without its password is an account
//             whose stored password is empty. Still read, never written.
//   empty     no accounts.
// A text that starts with "{" and does not read as the current form is
// refused (nothing is taken from it).
//
// Threads: every function is pure (no I/O, no shared state, no logging) and
// may run on any thread. Failures are returned, never thrown; an output is
// written only on success.
#pragma once

#include <string>
#include <vector>

class GameSettingAssistantWire {
public:
    // The scramble step shared with the game machine's side.
    static constexpr int kLoginStep = 3;
    static constexpr const char* kRunPathPrefix = "kqshell://";  // wire text fixed by the design

    static std::string encodeLoginText(const std::string& bytes, int step = kLoginStep);
    // The inverse; false when the text is no Base64 without line breaks.
    static bool decodeLoginText(const std::string& text, std::string* bytes, int step = kLoginStep);

    // A plain platform name (above).
    static bool isPlainPlatform(const std::string& platform);
    // "kqshell://" + platform; false (nothing written) when the platform is
    // not plain.
    static bool buildRunPath(const std::string& platform, std::string* path);
    static std::string buildRunArgs(const std::string& user, const std::string& password, int step = kLoginStep);
    // The two texts of an argument text, decoded; false when it is not two
    // login texts joined by one space.
    static bool parseRunArgs(const std::string& args, std::string* user, std::string* password, int step = kLoginStep);

    struct StoredAccount {
        std::string user;    // UTF-8
        std::string stored;  // the password as stored (protected form or an older cipher text)
        bool operator==(const StoredAccount& o) const { return user == o.user && stored == o.stored; }
    };
    enum class StoredFormat { Empty, Json, Joined };

    static std::string buildStoredList(const std::vector<StoredAccount>& accounts);
    static bool parseStoredList(const std::string& text, std::vector<StoredAccount>* accounts, StoredFormat* format);

    // Standard Base64 with "=" padding and no line breaks, and its strict
    // reader (no white space, padding only at the end).
    static std::string base64(const std::string& bytes);
    static bool unbase64(const std::string& text, std::string* bytes);
};
