// Data protection for the current user.
//
// Stands in for the Windows data-protection service (CryptProtectData /
// CryptUnprotectData with the user's own key). On Linux a text is protected
// with AES-256-GCM under a random 32-byte key of the current user, kept in
// "<folder>/user.key": the folder is made with mode 0700 and the key file
// with 0600, both owned by the user; a key file that another account owns or
// that group or others can read is refused (nothing is protected or
// unprotected with it). The key is made on first use from the system's
// random source; two processes that make it at once agree on one file
// (exclusive create, the loser reads the winner's key).
//
// A protected text is printable, so that an INI file can hold it:
//   "kqdp1:" + Base64(12-byte nonce | cipher text | 16-byte tag)
// Every protect draws a fresh nonce, so protecting one text twice gives two
// different texts. Unprotect fails (false, output untouched) on anything that
// is not such a text, on a wrong key and on any change to the text: a value
// stored in the clear before is told apart that way.
//
// The folder defaults to $TERVANE_PROTECT_DIR, else
// $XDG_CONFIG_HOME/tervane/protect, else ~/.config/tervane/protect; tests set
// their own with SetFolder. Thread-safe: every call reads the key file anew
// under a lock of this process; nothing is cached and nothing is logged but
// the reason of a failure (never a key or a text).
#pragma once

#include <string>

namespace win {

class DataProtection {
public:
    static void SetFolder(const std::string& folder);
    static std::string Folder();

    // The protected form of plain; false (output untouched) when the key
    // cannot be had or the cipher fails.
    static bool Protect(const std::string& plain, std::string* protectedText);
    // The plain text of a protected form; false (output untouched) when the
    // text is not one of this user's protected texts.
    static bool Unprotect(const std::string& protectedText, std::string* plain);
    // True when the text has the outward form of a protected text (the
    // prefix); says nothing about whether it unprotects.
    static bool LooksProtected(const std::string& text);

    static constexpr const char* kPrefix = "kqdp1:";
};

}  // namespace win
