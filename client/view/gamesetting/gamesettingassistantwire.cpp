/*
 * Converts accounts and logins to text and back, using only the arguments it is given. A login
 * text is scrambled byte by byte and then put through Base64; reading undoes the two steps in
 * reverse order. The stored list is written as JSON by hand and read with Poco's parser, while the
 * older joined form is split directly. Readers collect their result in local variables and hand it
 * over at the end, so a failure halfway leaves the caller's data as it was.
 */
#include "view/gamesetting/gamesettingassistantwire.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cstdio>

namespace {

// The position of a character is its 6-bit value; Sextet computes the same mapping backwards, so
// the two have to change together.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "=" also yields -1, which is how unbase64 refuses padding in a place where it is not allowed.
int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// One formula serves both directions: sign 1 subtracts the shift, -1 adds it back. With step 3 and
// i = 0, byte 65 becomes 62 and returns to 65. Byte 2 becomes -1, which the mask turns into 255;
// decoding gives 258, masked to 2.
unsigned char Scramble(unsigned char b, size_t i, int step, int sign) {
    // Reducing i + 1 modulo 256 does not change the resulting byte, and it keeps the product small
    // however long the text is.
    const long long shift = static_cast<long long>((i + 1) % 256) * step * sign;
    return static_cast<unsigned char>((static_cast<long long>(b) - shift) & 0xFF);
}

// The length of the well-formed UTF-8 character at text[i] (1 to 4), or 0
// when the bytes there are not one (overlong forms and surrogates are not).
size_t Utf8CharAt(const std::string& text, size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // Lead bytes C0 and C1 are left out because they could only start overlong forms of ASCII
    // characters.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // Only the second byte needs a narrower range. After E0 it starts at A0, as E0 A0 80 is
        // U+0800, the first character that needs three bytes; after ED it ends at 9F, just before
        // the surrogates at U+D800. The F0 and F4 limits below do the same for U+10000 and
        // U+10FFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A character cut off by the end of the text counts as malformed; this check also keeps the
    // loop below inside the string.
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(text[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    }
    return n;
}

void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = Utf8CharAt(text, i);
        // Only one byte is skipped, so good text after a broken lead byte survives: C3 41 becomes
        // the replacement character followed by "A".
        if (n == 0) {
            out += "\\ufffd";  // not UTF-8: the replacement character, so the text always reads back
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

bool ParseJsonList(const std::string& text, std::vector<GameSettingAssistantWire::StoredAccount>* accounts) {
    Poco::Dynamic::Var root;
    try {
        Poco::JSON::Parser parser;
        root = parser.parse(text);
    } catch (...) {
        return false;
    }
    // The type is checked before extract, which throws on a mismatch and is outside the try block;
    // valid JSON that is not an object, such as a list or a number, ends here.
    if (root.type() != typeid(Poco::JSON::Object::Ptr)) return false;
    const Poco::JSON::Object::Ptr object = root.extract<Poco::JSON::Object::Ptr>();
    if (!object || !object->has("accounts") || !object->isArray("accounts")) return false;
    const Poco::JSON::Array::Ptr list = object->getArray("accounts");
    if (!list) return false;
    std::vector<GameSettingAssistantWire::StoredAccount> read;
    for (size_t i = 0; i < list->size(); ++i) {
        const Poco::JSON::Object::Ptr entry = list->getObject(static_cast<unsigned int>(i));
        // A null pointer means that the element is no object. One bad entry refuses the whole
        // list, so a caller never gets a shortened list that looks complete.
        if (!entry) return false;
        const Poco::Dynamic::Var user = entry->get("user");
        const Poco::Dynamic::Var stored = entry->get("password");
        // A missing key gives an empty value, which is not a string either, so this covers absent
        // and wrongly typed fields alike.
        if (!user.isString() || !stored.isString()) return false;
        read.push_back({user.extract<std::string>(), stored.extract<std::string>()});
    }
    *accounts = std::move(read);
    return true;
}

}  // namespace

std::string GameSettingAssistantWire::base64(const std::string& bytes) {
    std::string out;
    // Rounds up to whole groups of four: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned char matter: where char is signed, a byte from 80 up would be
        // sign-extended and overwrite the bits of its neighbours.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // One left-over byte fills two characters, the second padded with zero bits: "M" (4D) gives
    // the values 19 and 16, so "TQ==".
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool GameSettingAssistantWire::unbase64(const std::string& text, std::string* bytes) {
    // An empty text passes, skips the loop and yields empty bytes, matching what base64 makes of
    // no input.
    if (text.size() % 4 != 0) return false;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int s[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the final group; anywhere else "="
            // falls through to Sextet and is refused.
            if (c == '=' && last && k >= 2) {
                s[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return false;  // data after padding
            s[k] = Sextet(c);
            if (s[k] < 0) return false;
        }
        // "TQ==" gives 4D0000 here and is accepted as the byte 4D; "TR==" gives 4D1000, whose low
        // 16 bits are not zero, and is refused.
        const unsigned v = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
        // Bits under the padding must be zero, so each text has one reading.
        if (pad == 2 && (v & 0xFFFF) != 0) return false;
        if (pad == 1 && (v & 0xFF) != 0) return false;
        out += static_cast<char>((v >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(v & 0xFF);
    }
    *bytes = std::move(out);
    return true;
}

// Worked example with step 3: "AB" is 65, 66; subtracting 3 and 6 gives 62, 60, which Base64
// writes as "Pjw=".
std::string GameSettingAssistantWire::encodeLoginText(const std::string& bytes, int step) {
    std::string scrambled(bytes.size(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        scrambled[i] = static_cast<char>(Scramble(static_cast<unsigned char>(bytes[i]), i, step, 1));
    }
    return base64(scrambled);
}

// Only malformed Base64 is detected. A step that differs from the encoder's still returns true,
// with different bytes.
bool GameSettingAssistantWire::decodeLoginText(const std::string& text, std::string* bytes, int step) {
    std::string scrambled;
    if (!unbase64(text, &scrambled)) return false;
    for (size_t i = 0; i < scrambled.size(); ++i) {
        scrambled[i] = static_cast<char>(Scramble(static_cast<unsigned char>(scrambled[i]), i, step, -1));
    }
    *bytes = std::move(scrambled);
    return true;
}

bool GameSettingAssistantWire::isPlainPlatform(const std::string& platform) {
    // The limit counts bytes, not characters: an ideograph takes three, so a name made of
    // ideographs alone can have at most 21.
    if (platform.empty() || platform.size() > 64) return false;
    // Besides refusing outer spaces, this guarantees that a space met in the loop has a byte after
    // it, which the look-ahead there relies on.
    if (platform.front() == ' ' || platform.back() == ' ') return false;
    for (size_t i = 0; i < platform.size();) {
        const unsigned char c = static_cast<unsigned char>(platform[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-') {
            ++i;
            continue;
        }
        if (c == ' ') {
            if (platform[i + 1] == ' ') return false;  // one space between words (never the last byte)
            ++i;
            continue;
        }
        // A CJK unified ideograph, U+4E00 to U+9FFF: three bytes 1110xxxx
        // 10xxxxxx 10xxxxxx, the first from E4 to E9.
        if (c < 0xE4 || c > 0xE9 || i + 2 >= platform.size()) return false;
        const unsigned char c1 = static_cast<unsigned char>(platform[i + 1]);
        const unsigned char c2 = static_cast<unsigned char>(platform[i + 2]);
        if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) return false;
        // E4 B8 80 gives 4000 + E00 + 0 = 4E00, the first character accepted. Lead byte E4 already
        // starts at U+4000, so the range check is still needed: E4 B7 BF is 4DFF and is refused.
        const unsigned code = ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (c2 & 0x3Fu);
        if (code < 0x4E00 || code > 0x9FFF) return false;
        i += 3;
    }
    return true;
}

bool GameSettingAssistantWire::buildRunPath(const std::string& platform, std::string* path) {
    if (!isPlainPlatform(platform)) return false;
    *path = std::string(kRunPathPrefix) + platform;
    return true;
}

// The Base64 alphabet has no space, so the separator is unambiguous whatever the name or password
// contains. An empty password leaves the text ending in the space, which parseRunArgs reads back
// as empty.
std::string GameSettingAssistantWire::buildRunArgs(const std::string& user, const std::string& password, int step) {
    return encodeLoginText(user, step) + " " + encodeLoginText(password, step);
}

bool GameSettingAssistantWire::parseRunArgs(const std::string& args, std::string* user, std::string* password,
                                            int step) {
    const size_t space = args.find(' ');
    if (space == std::string::npos || args.find(' ', space + 1) != std::string::npos) return false;
    std::string u, p;
    // Both halves are decoded into locals first, so a bad password half does not leave the caller
    // with a new user name.
    if (!decodeLoginText(args.substr(0, space), &u, step) || !decodeLoginText(args.substr(space + 1), &p, step)) {
        return false;
    }
    *user = std::move(u);
    *password = std::move(p);
    return true;
}

// Keeps the order of the accounts and puts the keys in a fixed order. The key names have to match
// those that ParseJsonList looks up.
std::string GameSettingAssistantWire::buildStoredList(const std::vector<StoredAccount>& accounts) {
    std::string out = "{\"accounts\":[";
    for (size_t i = 0; i < accounts.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"user\":";
        AppendJsonString(out, accounts[i].user);
        out += ",\"password\":";
        AppendJsonString(out, accounts[i].stored);
        out += '}';
    }
    out += "]}";
    return out;
}

bool GameSettingAssistantWire::parseStoredList(const std::string& text, std::vector<StoredAccount>* accounts,
                                               StoredFormat* format) {
    // Handled separately because the split below would turn an empty text into one account with an
    // empty name.
    if (text.empty()) {
        accounts->clear();
        *format = StoredFormat::Empty;
        return true;
    }
    // The first character alone decides the form; a JSON text that fails to parse is not tried
    // again as a joined list.
    if (text[0] == '{') {
        if (!ParseJsonList(text, accounts)) return false;
        *format = StoredFormat::Json;
        return true;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::vector<StoredAccount> read;
    // Steps through name and password pairs: "a|x|b" splits into three parts and gives (a, x) and
    // (b, empty).
    for (size_t i = 0; i < parts.size(); i += 2) {
        read.push_back({parts[i], i + 1 < parts.size() ? parts[i + 1] : std::string()});
    }
    *accounts = std::move(read);
    *format = StoredFormat::Joined;
    return true;
}
