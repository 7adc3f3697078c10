/*
 * Reads JSON with jsoncpp's strict reader and writes string bodies byte by byte. The two functions
 * share no state and do not call each other.
 */
#include "linkjson.h"

#include <memory>

namespace streamlink {

bool ParseJsonObject(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  Json::Value settings;
  Json::CharReaderBuilder::strictMode(&settings);
  builder.settings_ = settings;
  // Set after the strict settings are assigned, since that assignment replaces the whole settings
  // object and would lose this limit.
  builder["stackLimit"] = 32;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    // The reader throws instead of failing when nesting passes the stack limit.
    if (!reader->parse(text.data(), text.data() + text.size(), root, &errors)) return false;
  } catch (const std::exception&) {
    return false;
  }
  // The strict reader also takes an array as root, so "[]" parses but is refused here.
  return root->isObject();
}

std::string JsonEscaped(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Plain char may be signed; as unsigned, bytes from 0x80 up fail the control-character test
    // below.
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 15];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace streamlink
