/*
 * Builds and parses the two signalling texts of the loopback transport, a description and a
 * candidate, each a JSON object around a line-based or space-separated text. Parsing goes through
 * ParseJsonObject first, then splits the inner text and checks it field by field. Results are
 * gathered in a local value and copied out only once everything has passed, so a refused text
 * leaves the caller's struct untouched. The builders insert fields as they stand, so callers must
 * supply text that needs no JSON escaping.
 */
#include "linksdp.h"

#include "linkjson.h"

#include <arpa/inet.h>
#include <json/json.h>

#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace streamlink {
namespace sdp {
namespace {

bool IsIceChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool ValidIce(const std::string& s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s) {
    if (!IsIceChar(c)) return false;
  }
  return true;
}

// inet_pton takes only the full four-part dotted form, so a short form such as "127.1" is refused.
bool ValidIPv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// Decimal integer in [min, max], nothing else.
bool ParseNumber(const std::string& s, uint64_t min, uint64_t max, uint64_t* out) {
  // UINT64_MAX has 20 digits, so anything longer is refused, even if the excess is leading zeros.
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
    // Detects wrap-around: with v = 1844674407370955161 and digit 6, next wraps to 0, and 0 / 10
    // differs from v.
    if (next / 10 != v) return false;
    v = next;
  }
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

// Keeps empty fields, so a doubled space raises the field count and fails the callers' exact size
// checks. An empty string gives one empty field, never an empty vector.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return out;
}

}  // namespace

bool ValidUfrag(const std::string& s) { return ValidIce(s, 4, 256); }
bool ValidPwd(const std::string& s) { return ValidIce(s, 22, 256); }

bool IsLoopback(const std::string& address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

std::string RandomIceText(size_t length) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::random_device rd;  // the system's random source
  std::string out;
  out.reserve(length);
  // The 64 characters are those IsIceChar accepts, so the text passes ValidUfrag or ValidPwd when
  // its length is in their range. Changing the alphabet means changing the modulus too.
  for (size_t i = 0; i < length; ++i) out.push_back(kChars[rd() % 64]);
  return out;
}

std::string BuildDescription(const Description& d) {
  std::ostringstream sdp;
  // Written as the JSON text carries it: each line ends in an escaped CRLF.
  const char* eol = "\\r\\n";
  // The single media section has mid 0, the value BuildCandidate writes as sdpMid and
  // ParseCandidate checks for.
  sdp << "v=0" << eol << "o=- " << d.sessionId << " 2 IN IP4 127.0.0.1" << eol << "s=-" << eol << "t=0 0" << eol
      << "a=group:BUNDLE 0" << eol << "m=application " << d.port << " TCP/SLINK streamlink" << eol << "c=IN IP4 "
      << d.address << eol << "a=mid:0" << eol << "a=ice-ufrag:" << d.ufrag << eol << "a=ice-pwd:" << d.pwd << eol
      << "a=setup:" << d.setup << eol << "a=sendrecv" << eol;
  return "{\"type\":\"" + d.type + "\",\"sdp\":\"" + sdp.str() + "\"}";
}

bool ParseDescription(const std::string& json, const std::string& expectedType, Description* out) {
  Json::Value root;
  if (!ParseJsonObject(json, &root)) return false;
  // A missing member reads as null, so it fails the isString test below.
  const Json::Value& type = root["type"];
  const Json::Value& text = root["sdp"];
  if (!type.isString() || type.asString() != expectedType || !text.isString()) return false;
  std::string body = text.asString();
  // Lines end in CRLF (a bare LF is taken as well); the text ends with a line end.
  std::vector<std::string> lines;
  for (std::string& line : Split(body, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // A closing line end makes Split return a last empty piece: "v=0\r\n" gives "v=0" and "".
  // Without that piece the text was cut short.
  if (lines.empty() || !lines.back().empty()) return false;
  lines.pop_back();
  if (lines.empty() || lines.front() != "v=0") return false;

  Description d;
  d.type = expectedType;
  // Counted so that the check after the loop refuses a missing line as well as a repeated one. The
  // ICE attributes use their own emptiness as the "not yet seen" mark, as a valid one is never
  // empty.
  int media = 0, conn = 0, origin = 0;
  for (const std::string& line : lines) {
    // Also refuses an empty line in the middle. Lines of the right shape that no branch below
    // knows are ignored.
    if (line.size() < 2 || line[1] != '=') return false;
    if (line.compare(0, 2, "o=") == 0) {
      std::vector<std::string> f = Split(line.substr(2), ' ');
      uint64_t id = 0;
      if (f.size() != 6 || !ParseNumber(f[1], 0, UINT64_MAX, &id)) return false;
      d.sessionId = id;
      ++origin;
    } else if (line.compare(0, 2, "m=") == 0) {
      std::vector<std::string> f = Split(line.substr(2), ' ');
      uint64_t port = 0;
      if (f.size() != 4 || f[0] != "application" || f[2] != "TCP/SLINK" || !ParseNumber(f[1], 1, 65535, &port))
        return false;
      d.port = static_cast<int>(port);
      ++media;
    } else if (line.compare(0, 2, "c=") == 0) {
      std::vector<std::string> f = Split(line.substr(2), ' ');
      if (f.size() != 3 || f[0] != "IN" || f[1] != "IP4" || !ValidIPv4(f[2])) return false;
      // Any IPv4 address is accepted here, loopback or not.
      d.address = f[2];
      ++conn;
    } else if (line.compare(0, 12, "a=ice-ufrag:") == 0) {
      if (!d.ufrag.empty()) return false;
      d.ufrag = line.substr(12);
      if (!ValidUfrag(d.ufrag)) return false;
    } else if (line.compare(0, 10, "a=ice-pwd:") == 0) {
      if (!d.pwd.empty()) return false;
      d.pwd = line.substr(10);
      if (!ValidPwd(d.pwd)) return false;
    } else if (line.compare(0, 8, "a=setup:") == 0) {
      if (!d.setup.empty()) return false;
      d.setup = line.substr(8);
    }
  }
  if (origin != 1 || media != 1 || conn != 1 || d.ufrag.empty() || d.pwd.empty()) return false;
  // The offering side must be passive and the answering side active, so exactly one end opens the
  // TCP connection. A missing setup line leaves the field empty and fails here too.
  if (d.setup != (expectedType == "offer" ? "passive" : "active")) return false;
  *out = d;
  return true;
}

std::string BuildCandidate(const Candidate& c) {
  std::ostringstream s;
  s << "{\"candidate\":\"candidate:" << c.foundation << " 1 tcp " << c.priority << " " << c.address << " " << c.port
    << " typ host tcptype " << c.tcpType << "\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}";
  return s.str();
}

bool ParseCandidate(const std::string& json, Candidate* out) {
  Json::Value root;
  if (!ParseJsonObject(json, &root)) return false;
  const Json::Value& text = root["candidate"];
  if (!text.isString()) return false;
  // Both index members are optional, but one that is present must name the only media section.
  if (root.isMember("sdpMid") && !(root["sdpMid"].isString() && root["sdpMid"].asString() == "0")) return false;
  if (root.isMember("sdpMLineIndex")) {
    const Json::Value& index = root["sdpMLineIndex"];
    // isIntegral also holds for numbers beyond int64, which asInt64 throws on.
    if (!index.isInt64() || index.asInt64() != 0) return false;
  }
  std::string line = text.asString();
  // A text shorter than the prefix compares unequal, so the substr below never starts past the
  // end.
  if (line.compare(0, 10, "candidate:") != 0) return false;
  std::vector<std::string> f = Split(line.substr(10), ' ');
  // foundation component transport priority address port typ host tcptype <role>
  if (f.size() != 10) return false;
  uint64_t priority = 0, port = 0;
  // The priority is bounded to 32 bits and the port to 65535 here, so the narrowing casts below
  // lose nothing.
  if (!ValidIce(f[0], 1, 32) || f[1] != "1" || f[2] != "tcp" || !ParseNumber(f[3], 0, UINT32_MAX, &priority) ||
      !ValidIPv4(f[4]) || !ParseNumber(f[5], 1, 65535, &port) || f[6] != "typ" || f[7] != "host" ||
      f[8] != "tcptype" || (f[9] != "passive" && f[9] != "active"))
    return false;
  Candidate c;
  c.foundation = f[0];
  c.priority = static_cast<uint32_t>(priority);
  c.address = f[4];
  c.port = static_cast<int>(port);
  c.tcpType = f[9];
  *out = c;
  return true;
}

}  // namespace sdp
}  // namespace streamlink
