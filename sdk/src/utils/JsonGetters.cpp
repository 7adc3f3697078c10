/*
 * Reads JsonCpp values as plain C++ types, checking the value's type first and reporting a
 * mismatch through the return value. The two integer getters share one type switch and differ only
 * in the lambda that turns a parsed text into their own range. The FromWord functions look a
 * member up, then pass it to the matching getter, so a null member is converted by that getter's
 * rules while a missing one fails earlier. No state is kept between calls.
 */
#include "JsonGetters.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>

namespace {

// A base-10 number as the C library's strtol/strtoul read it, with a 32-bit
// long: leading white space, one sign, digits. The magnitude saturates once
// it passes 2^32 so that any overflow is seen.
struct ParsedNumber {
    bool digits = false;    // at least one digit was read
    bool trailing = false;  // something follows the number
    bool negative = false;
    uint64_t magnitude = 0;
};

// Never fails by itself: the flags tell the caller what was found. An empty text or a lone "-"
// leaves digits false and magnitude 0; "12 " yields 12 with trailing set, because only leading
// white space is skipped.
ParsedNumber ParseDecimal(const std::string& text) {
    ParsedNumber n;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        i++;
    }
    // At most one sign is taken, so "+-5" stops at the minus with no digit read and trailing set.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        n.negative = text[i] == '-';
        i++;
    }
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        n.digits = true;
        // The test comes before the multiplication, so the largest result is 4294967295 * 10 + 9 =
        // 42949672959, far inside 64 bits. Later digits are consumed but no longer change the
        // value, which stays above both callers' limits.
        if (n.magnitude <= 0xFFFFFFFFull) {
            n.magnitude = n.magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        }
        i++;
    }
    n.trailing = i < text.size();
    return n;
}

// The reads GetIntFromJson and GetUIntFromJson share, for T int or unsigned
// int: null 0, a boolean 0/1, an integer in T's range, a real in T's range
// truncated toward zero. A string is parsed and handed to fromText.
template <typename T, typename FromText>
bool GetIntegerFromJson(const Json::Value& value, T* out, FromText fromText) {
    switch (value.type()) {
        case Json::stringValue:
            return fromText(ParseDecimal(value.asString()), out);
        case Json::nullValue:
            *out = 0;
            return true;
        case Json::booleanValue:
            *out = value.asBool() ? 1 : 0;
            return true;
        case Json::intValue:
        case Json::uintValue:
            // The range test must come before as<T>(), which throws for a number that T cannot
            // hold; 3000000000 is refused for int and accepted for unsigned int.
            if (!value.is<T>()) {
                return false;
            }
            *out = value.as<T>();
            return true;
        case Json::realValue: {
            double d = value.asDouble();
            // Written as a negated "inside" test so that NaN, which fails both comparisons, is
            // refused too. Converting an out-of-range double to an integer would be undefined. The
            // test precedes truncation: -0.5 becomes 0 for int but is refused for unsigned int.
            if (!(d >= static_cast<double>(std::numeric_limits<T>::min()) &&
                  d <= static_cast<double>(std::numeric_limits<T>::max()))) {
                return false;
            }
            *out = static_cast<T>(d);
            return true;
        }
        default:
            return false;
    }
}

// Member key of an object read with get; out unchanged when it is missing.
template <typename T>
bool GetMemberFromJson(const Json::Value& object, const std::string& key, T* out,
                       bool (*get)(const Json::Value&, T*)) {
    Json::Value member;
    if (!GetValueFromJsonObject(object, key, &member)) {
        return false;
    }
    return get(member, out);
}

}  // namespace

bool GetValueFromJsonObject(const Json::Value& object, const std::string& key, Json::Value* out) {
    // JsonCpp's find accepts only objects and null, so other types must be turned away first.
    if (!object.isObject()) {
        return false;
    }
    // The key is passed as a begin and end pointer, so its full length counts, even with a NUL
    // byte inside.
    const Json::Value* member = object.find(key.data(), key.data() + key.size());
    if (member == nullptr) {
        return false;
    }
    *out = *member;
    return true;
}

bool GetStringFromJson(const Json::Value& value, std::string* out) {
    switch (value.type()) {
        case Json::stringValue:
            *out = value.asString();
            return true;
        case Json::booleanValue:
            *out = value.asBool() ? "true" : "false";
            return true;
        case Json::intValue:
            // Integers keep all their digits, also beyond 32 bits (ids).
            *out = std::to_string(value.asLargestInt());
            return true;
        case Json::uintValue:
            *out = std::to_string(value.asLargestUInt());
            return true;
        case Json::realValue: {
            // For a real, isInt and isUInt hold only when there is no fraction and the value is in
            // range: 5.0 gives "5" and 3000000000.0 gives "3000000000". Everything else goes to
            // the stream, which keeps six significant digits, so 1234567.5 becomes "1.23457e+06".
            if (value.isInt()) {
                *out = std::to_string(value.asInt());
            } else if (value.isUInt()) {
                *out = std::to_string(value.asUInt());
            } else {
                std::ostringstream stream;
                stream << value.asDouble();
                *out = stream.str();
            }
            return true;
        }
        default:
            return false;
    }
}

bool GetIntFromJson(const Json::Value& value, int* out) {
    return GetIntegerFromJson(value, out, [](const ParsedNumber& n, int* number) {
        // The negative side reaches one further: "-2147483648" is valid, while "2147483648"
        // overflows and stores INT32_MAX. The negation below is done in 64 bits because 2147483648
        // does not fit an int.
        bool overflow = n.negative ? n.magnitude > 2147483648ull : n.magnitude > 2147483647ull;
        if (overflow) {
            *number = n.negative ? INT32_MIN : INT32_MAX;
        } else {
            *number = static_cast<int>(n.negative ? -static_cast<int64_t>(n.magnitude)
                                                  : static_cast<int64_t>(n.magnitude));
        }
        // *number is already written here, so "12ab" returns false and still leaves 12 behind.
        return n.digits && !n.trailing && !overflow;
    });
}

bool GetUIntFromJson(const Json::Value& value, unsigned int* out) {
    return GetIntegerFromJson(value, out, [](const ParsedNumber& n, unsigned int* number) {
        // The limit applies to the magnitude whatever the sign, so "-4294967296" counts as an
        // overflow.
        bool overflow = n.magnitude > 0xFFFFFFFFull;
        if (overflow) {
            *number = 0xFFFFFFFFu;
        } else {
            // Unsigned subtraction wraps by definition: "-4294967295" gives 0 - 4294967295 = 1 and
            // is accepted.
            uint32_t m = static_cast<uint32_t>(n.magnitude);
            *number = n.negative ? static_cast<unsigned int>(0u - m) : m;
        }
        return n.digits && !n.trailing && !overflow;
    });
}

bool GetBoolFromJson(const Json::Value& value, bool* out) {
    switch (value.type()) {
        case Json::stringValue: {
            const std::string text = value.asString();
            if (text == "true") {
                *out = true;
                return true;
            }
            if (text == "false") {
                *out = false;
                return true;
            }
            return false;
        }
        case Json::nullValue:
            *out = false;
            return true;
        case Json::booleanValue:
            *out = value.asBool();
            return true;
        case Json::intValue:
            *out = value.asLargestInt() != 0;
            return true;
        case Json::uintValue:
            *out = value.asLargestUInt() != 0;
            return true;
        // Compared without truncation, so 0.5 is true here although GetIntFromJson turns it into
        // 0.
        case Json::realValue:
            *out = value.asDouble() != 0.0;
            return true;
        default:
            return false;
    }
}

bool JsonArrayToValueVector(const Json::Value& value, std::vector<Json::Value>* out) {
    // Cleared before the type check, so a non-array also leaves the vector empty. value must not
    // refer to an element of *out, which this line destroys.
    out->clear();
    if (!value.isArray()) {
        return false;
    }
    out->reserve(value.size());
    for (Json::ArrayIndex i = 0; i < value.size(); i++) {
        out->push_back(value[i]);
    }
    return true;
}

bool GetStringFromWord(Json::Value object, std::string key, std::string& out) {
    return GetMemberFromJson(object, key, &out, GetStringFromJson);
}

bool GetIntFromWord(Json::Value object, std::string key, int& out) {
    return GetMemberFromJson(object, key, &out, GetIntFromJson);
}

bool ParseJsonText(const std::string& text, Json::Value* root) {
    Json::CharReaderBuilder builder;
    // The builder hands over ownership of the reader; the smart pointer frees it on the throwing
    // path as well.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        // The reader's error text stays local; callers learn only whether parsing succeeded.
        return reader->parse(text.data(), text.data() + text.size(), root, &errors);
    } catch (const std::exception&) {  // nesting deeper than the reader's limit
        return false;
    }
}
