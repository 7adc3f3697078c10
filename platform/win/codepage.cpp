#include "codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace win {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
const char kUtf16[] = "UTF-16BE";
#else
const char kUtf16[] = "UTF-16LE";
#endif

enum class Enc { Cp936, Utf8, Utf16 };

const char* IconvName(Enc e) {
    switch (e) {
        case Enc::Cp936: return "CP936";
        case Enc::Utf8: return "UTF-8";
        default: return kUtf16;
    }
}

// One descriptor per direction and thread (an iconv descriptor is not safe to
// share between threads); closed when the thread ends.
class Converters {
public:
    ~Converters() {
        for (auto& row : cds_) {
            for (iconv_t& cd : row) {
                if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
            }
        }
    }
    iconv_t Get(Enc from, Enc to) {
        iconv_t& cd = cds_[static_cast<int>(from)][static_cast<int>(to)];
        if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open(IconvName(to), IconvName(from));
        return cd;
    }

private:
    iconv_t cds_[3][3] = {{reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1)},
                          {reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1)},
                          {reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1)}};
};

Converters& ThreadConverters() {
    thread_local Converters converters;
    return converters;
}

// Bytes of the input unit that cannot be converted at `p`: a whole well-formed
// character when it is one (a UTF-8 sequence, a UTF-16 surrogate pair, a CP936
// double-byte character), else one unit, so that each bad character becomes
// exactly one '?'.
size_t BadUnitLength(Enc from, const unsigned char* p, size_t left) {
    switch (from) {
        case Enc::Utf8: {
            unsigned char c = p[0];
            size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
            if (c >= 0xF5 || n > left) return 1;
            for (size_t i = 1; i < n; ++i) {
                if ((p[i] & 0xC0) != 0x80) return 1;
            }
            return n;
        }
        case Enc::Utf16: {
            if (left < 2) return left;
            uint16_t u;
            memcpy(&u, p, 2);
            if (u >= 0xD800 && u <= 0xDBFF && left >= 4) {
                uint16_t v;
                memcpy(&v, p + 2, 2);
                if (v >= 0xDC00 && v <= 0xDFFF) return 4;
            }
            return 2;
        }
        default: {
            // A lead byte followed by a valid trail byte is one (undefined) character.
            if (p[0] >= 0x81 && p[0] <= 0xFE && left >= 2 && p[1] >= 0x40 && p[1] <= 0xFE && p[1] != 0x7F) return 2;
            return 1;
        }
    }
}

std::string Convert(Enc from, Enc to, const char* data, size_t size, bool* exact = nullptr) {
    if (exact != nullptr) *exact = true;
    std::string out;
    if (size == 0) return out;
    const std::string question = to == Enc::Utf16 ? std::string(reinterpret_cast<const char*>(u"?"), 2) : "?";
    iconv_t cd = ThreadConverters().Get(from, to);
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);

    char* in = const_cast<char*>(data);
    size_t inLeft = size;
    std::string buf(size * 4 + 16, '\0');
    while (inLeft > 0) {
        char* outPtr = &buf[0];
        size_t outLeft = buf.size();
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buf.data(), buf.size() - outLeft);
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ (not convertible) or EINVAL (cut off at the end): one '?' for
        // the bad character, then go on after it.
        if (exact != nullptr) *exact = false;
        size_t skip = BadUnitLength(from, reinterpret_cast<const unsigned char*>(in), inLeft);
        if (skip == 0 || skip > inLeft) skip = inLeft;
        in += skip;
        inLeft -= skip;
        out += question;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state (none for these encodings, but cheap).
    char* outPtr = &buf[0];
    size_t outLeft = buf.size();
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
        out.append(buf.data(), buf.size() - outLeft);
    }
    return out;
}

std::u16string ToU16(const std::string& bytes) {
    std::u16string out(bytes.size() / 2, u'\0');
    if (!out.empty()) memcpy(&out[0], bytes.data(), out.size() * 2);
    return out;
}

std::string Convert16(Enc to, const std::u16string& wide) {
    return Convert(Enc::Utf16, to, reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

}  // namespace

std::string AnsiToUtf8(const std::string& cp936) { return Convert(Enc::Cp936, Enc::Utf8, cp936.data(), cp936.size()); }

std::string Utf8ToAnsi(const std::string& utf8) { return Convert(Enc::Utf8, Enc::Cp936, utf8.data(), utf8.size()); }

bool Utf8ToAnsiExact(const std::string& utf8, std::string* cp936) {
    bool exact = false;
    std::string out = Convert(Enc::Utf8, Enc::Cp936, utf8.data(), utf8.size(), &exact);
    if (!exact) return false;
    *cp936 = std::move(out);
    return true;
}

bool AnsiToUtf8Exact(const std::string& cp936, std::string* utf8) {
    bool exact = false;
    std::string out = Convert(Enc::Cp936, Enc::Utf8, cp936.data(), cp936.size(), &exact);
    if (!exact) return false;
    *utf8 = std::move(out);
    return true;
}

std::u16string AnsiToWide(const std::string& cp936) {
    return ToU16(Convert(Enc::Cp936, Enc::Utf16, cp936.data(), cp936.size()));
}

std::string WideToAnsi(const std::u16string& wide) { return Convert16(Enc::Cp936, wide); }

std::u16string Utf8ToWide(const std::string& utf8) {
    return ToU16(Convert(Enc::Utf8, Enc::Utf16, utf8.data(), utf8.size()));
}

std::string WideToUtf8(const std::u16string& wide) { return Convert16(Enc::Utf8, wide); }

std::string LocalPathToFs(const std::string& cp936) {
    // Decode first: a CP936 trail byte may be 0x5C, which is not a separator.
    std::string path = AnsiToUtf8(cp936);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

}  // namespace win
