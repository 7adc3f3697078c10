/*
 * Checks and builds the texts a WebRTC link exchanges or is set up with: session descriptions, ICE
 * candidates, TURN server URIs and the list of local gathering addresses. The two JSON readers
 * work in layers: a cap on the raw text, then ParseJsonObject, then CheckSdp or CheckCandidateLine
 * on the text inside, which can also be called alone. Results are gathered in locals and reach the
 * caller's output once the checks have passed, so a false return leaves that output as it was. The
 * small predicates at the top hold the character and number rules these checks share.
 */
#include "rtcsignal.h"

#include "linkjson.h"

#include <arpa/inet.h>
#include <json/json.h>

#include <memory>
#include <vector>

namespace streamlink {
namespace rtcsignal {
namespace {

// A JSON string literal: quotes, backslashes and control characters escaped.
std::string Quoted(const std::string& s) { return "\"" + JsonEscaped(s) + "\""; }

// Keeps empty fields: "a  b" gives "a", "", "b", and an empty string gives one empty field. In a
// candidate line a doubled space therefore ends up as a field that fails its check.
std::vector<std::string> SplitSpaces(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes s.size() so that a trailing space still yields its empty last field; substr
  // at exactly the end is valid and returns "".
  while (start <= s.size()) {
    size_t pos = s.find(' ', start);
    if (pos == std::string::npos) pos = s.size();
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
  return out;
}

bool AllDigits(const std::string& s, size_t maxLen) {
  if (s.empty() || s.size() > maxLen) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool InRange(const std::string& s, uint64_t min, uint64_t max, uint64_t* out) {
  // Nineteen digits reach at most 9999999999999999999, which fits in uint64_t, so stoull below
  // cannot throw. Signs, blanks and empty text have been refused by then; leading zeros pass,
  // "0080" being 80.
  if (!AllDigits(s, 19)) return false;
  uint64_t v = std::stoull(s);
  if (v < min || v > max) return false;
  if (out) *out = v;
  return true;
}

bool IsIceChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool IsTokenChar(char c) {
  // Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they are above
  // 0x7f).
  return c > ' ' && c < 0x7f;
}

bool ValidAddress(const std::string& a) {
  if (a.empty() || a.size() > 253) return false;
  in_addr v4{};
  in6_addr v6{};
  // inet_pton reads up to the first NUL. CheckCandidateLine has already refused control
  // characters, so there the whole string is judged.
  if (inet_pton(AF_INET, a.c_str(), &v4) == 1 || inet_pton(AF_INET6, a.c_str(), &v6) == 1) return true;
  // An mDNS name hiding a host address: letters, digits, '-' and '.', ending ".local".
  const std::string suffix = ".local";
  // The size test refuses a bare ".local" and also keeps the subtraction after it from wrapping.
  if (a.size() <= suffix.size() || a.compare(a.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  for (char c : a) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  }
  return true;
}

// An empty mid passes, since the loop has nothing to refuse.
bool ValidMid(const std::string& mid) {
  if (mid.size() > 32) return false;
  for (char c : mid) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  }
  return true;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The value after "a=<name>:" on a line, or false.
bool AttributeValue(const std::string& line, const char* name, std::string* value) {
  // The colon belongs to the prefix, so a longer attribute name that merely begins with `name`
  // does not match.
  std::string head = std::string("a=") + name + ":";
  if (!StartsWith(line, head.c_str())) return false;
  *value = line.substr(head.size());
  return true;
}

}  // namespace

std::string BuildDescription(const std::string& type, const std::string& sdp) {
  return "{\"type\":" + Quoted(type) + ",\"sdp\":" + Quoted(sdp) + "}";
}

// Walks the text once, line by line, noting which required lines were seen and testing for them at
// the end. Apart from "v=0" coming first, their order is not enforced, and the ICE and fingerprint
// attributes count whether they stand before the first "m=" line or inside a section. `out` may be
// null for a check alone.
bool CheckSdp(const std::string& sdp, SessionDescription* out) {
  if (sdp.empty() || sdp.size() > kMaxDescriptionText) return false;
  SessionDescription d;
  bool haveO = false, haveS = false, haveT = false, ufrag = false, pwd = false, fingerprint = false;
  size_t lines = 0;
  size_t start = 0;
  bool inMedia = false;
  bool mediaIsVideo = false;
  while (start < sdp.size()) {
    size_t end = sdp.find('\n', start);
    if (end == std::string::npos) return false;  // every line ends
    std::string line = sdp.substr(start, end - start);
    start = end + 1;
    // A bare LF is accepted as well as CRLF. Just one CR is dropped; a second one fails the
    // printable test below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (++lines > kMaxSdpLines) return false;
    // The length is tested first, as line[1] needs two characters.
    if (line.size() < 2 || line.size() > kMaxSdpLineLength || line[1] != '=') return false;
    if (line[0] < 'a' || line[0] > 'z') return false;
    for (char c : line) {
      if (c < ' ' || c > '~') return false;
    }
    if (lines == 1) {
      if (line != "v=0") return false;
      continue;
    }
    std::string value;
    switch (line[0]) {
      case 'o': haveO = true; break;
      case 's': haveS = true; break;
      case 't': haveT = true; break;
      case 'm': {
        if (++d.mediaSections > kMaxMediaSections) return false;
        std::vector<std::string> f = SplitSpaces(line.substr(2));
        // "m=video 9 UDP/TLS/RTP/SAVPF 96" splits into "video", "9" and so on. Port 0 is allowed,
        // since SDP uses it for a section that is turned down.
        if (f.size() < 3 || !InRange(f[1], 0, 65535, nullptr)) return false;
        inMedia = true;
        // Set anew at each "m=" line, so codecs listed in a later audio section are not counted as
        // video.
        mediaIsVideo = f[0] == "video";
        if (f[0] == "video") d.hasVideo = true;
        else if (f[0] == "audio") d.hasAudio = true;
        else if (f[0] == "application") d.hasData = true;
        break;
      }
      default:
        if (AttributeValue(line, "ice-ufrag", &value)) {
          // The least lengths, 4 here and 22 for the password, are those ICE itself demands.
          if (value.size() < 4 || value.size() > 256) return false;
          for (char c : value) {
            if (!IsIceChar(c)) return false;
          }
          ufrag = true;
        } else if (AttributeValue(line, "ice-pwd", &value)) {
          if (value.size() < 22 || value.size() > 256) return false;
          for (char c : value) {
            if (!IsIceChar(c)) return false;
          }
          pwd = true;
        } else if (AttributeValue(line, "fingerprint", &value)) {
          std::vector<std::string> f = SplitSpaces(value);
          if (f.size() != 2 || f[0].empty() || f[1].size() < 8) return false;
          fingerprint = true;
        } else if (inMedia && mediaIsVideo && AttributeValue(line, "rtpmap", &value)) {
          // "96 H264/90000" gives the payload type 96 and sets offersH264. The slash in the prefix
          // keeps out codec names that only begin the same way.
          std::vector<std::string> f = SplitSpaces(value);
          if (f.size() != 2 || !InRange(f[0], 0, 127, nullptr)) return false;
          if (StartsWith(f[1], "H264/")) d.offersH264 = true;
          if (StartsWith(f[1], "H265/")) d.offersH265 = true;
        }
        break;
    }
  }
  if (!haveO || !haveS || !haveT || d.mediaSections == 0 || !ufrag || !pwd || !fingerprint) return false;
  d.sdp = sdp;
  if (out) {
    // The move below replaces the whole record, so the type the caller had put in is carried over
    // first. ParseDescription depends on this.
    d.type = out->type;
    *out = std::move(d);
  }
  return true;
}

bool ParseDescription(const std::string& json, const std::string& expectedType, SessionDescription* out) {
  // Counts the escaped text, where a CRLF takes four characters instead of two; the extra 1024
  // leaves room for that and for the JSON around the SDP.
  if (json.size() > kMaxDescriptionText + 1024) return false;
  Json::Value root;
  if (!ParseJsonObject(json, &root)) return false;
  // A missing key reads as a null value, which fails the isString tests. Both references point
  // into root and must not outlive it.
  const Json::Value& type = root["type"];
  const Json::Value& sdp = root["sdp"];
  if (!type.isString() || !sdp.isString() || type.asString() != expectedType) return false;
  SessionDescription d;
  d.type = expectedType;
  if (!CheckSdp(sdp.asString(), &d)) return false;
  if (out) *out = std::move(d);
  return true;
}

std::string BuildCandidate(const std::string& line, const std::string& mid, int mlineIndex) {
  return "{\"candidate\":" + Quoted(line) + ",\"sdpMid\":" + Quoted(mid) +
         ",\"sdpMLineIndex\":" + std::to_string(mlineIndex) + "}";
}

bool CheckCandidateLine(const std::string& line, Candidate* out) {
  if (line.size() > kMaxCandidateText || !StartsWith(line, "candidate:")) return false;
  for (char c : line) {
    if (c < ' ' || c > '~') return false;
  }
  std::vector<std::string> f = SplitSpaces(line.substr(10));
  // Fields after the eighth come in name and value pairs: "tcptype passive" makes 10 and passes, a
  // name without a value makes 9 and fails. The first test must stay first, because the
  // subtraction would wrap below 8.
  if (f.size() < 8 || (f.size() - 8) % 2 != 0) return false;
  const std::string& foundation = f[0];
  if (foundation.empty() || foundation.size() > 32) return false;
  for (char c : foundation) {
    if (!IsIceChar(c)) return false;
  }
  uint64_t port = 0;
  if (!InRange(f[1], 1, 256, nullptr)) return false;
  std::string transport = f[2];
  // Lowers a copy, so "UDP" is accepted while out->line keeps the peer's spelling.
  for (char& c : transport) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (transport != "udp" && transport != "tcp") return false;
  if (!InRange(f[3], 0, 4294967295ull, nullptr)) return false;
  if (!ValidAddress(f[4])) return false;
  if (!InRange(f[5], 0, 65535, &port)) return false;
  if (f[6] != "typ") return false;
  const std::string& type = f[7];
  if (type != "host" && type != "srflx" && type != "prflx" && type != "relay") return false;
  for (size_t i = 8; i < f.size(); ++i) {
    if (f[i].empty() || f[i].size() > 256) return false;
    for (char c : f[i]) {
      if (!IsTokenChar(c)) return false;
    }
  }
  // Leaves mid and mlineIndex alone, as they are not part of the line; ParseCandidate fills them.
  if (out) {
    out->line = line;
    out->type = type;
    out->address = f[4];
    out->port = static_cast<int>(port);
  }
  return true;
}

bool ParseCandidate(const std::string& json, Candidate* out) {
  if (json.size() > kMaxCandidateText + 256) return false;
  Json::Value root;
  if (!ParseJsonObject(json, &root)) return false;
  const Json::Value& line = root["candidate"];
  const Json::Value& index = root["sdpMLineIndex"];
  const Json::Value& mid = root["sdpMid"];
  // isIntegral also holds for numbers beyond int64 (asInt64 throws on them); isInt does not.
  if (!line.isString() || !index.isIntegral() || !index.isInt() || index.asInt() < 0 ||
      index.asInt() >= kMaxMediaSections)
    return false;
  // A missing "sdpMid" and an explicit null are treated alike, and both end as an empty mid.
  if (!mid.isNull() && (!mid.isString() || !ValidMid(mid.asString()))) return false;
  Candidate c;
  std::string text = line.asString();
  // Must come before the check, which expects the line to begin with "candidate:". A text of just
  // "a=" becomes empty and so also means the end of candidates.
  if (StartsWith(text, "a=")) text.erase(0, 2);
  // An empty line skips the check and leaves type, address and port at their defaults.
  if (!text.empty() && !CheckCandidateLine(text, &c)) return false;
  c.line = text;
  c.mid = mid.isString() ? mid.asString() : "";
  c.mlineIndex = index.asInt();
  if (out) *out = std::move(c);
  return true;
}

namespace {

// Works byte by byte, so '@' becomes "%40" and ':' becomes "%3A". Left as they are, these would
// move the borders between user, password and host in the URI.
std::string PercentEncoded(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    // Made unsigned before the shift: a negative char would give an index outside kHex.
    unsigned char u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// IPv4 literals pass as digits and dots. IPv6 cannot, having colons; BuildTurnUri takes it in
// brackets instead.
bool ValidHostName(const std::string& h) {
  if (h.empty() || h.size() > 253 || h.front() == '-' || h.front() == '.') return false;
  for (char c : h) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  }
  return true;
}

}  // namespace

bool BuildTurnUri(const std::string& url, const std::string& user, const std::string& password, std::string* uri) {
  if (url.size() > 512 || user.empty() || user.size() > 512 || password.size() > 512) return false;
  std::string rest;
  std::string scheme;
  if (StartsWith(url, "turns:")) {
    scheme = "turns";
    rest = url.substr(6);
  } else if (StartsWith(url, "turn:")) {
    scheme = "turn";
    rest = url.substr(5);
  } else {
    return false;
  }
  if (StartsWith(rest, "//")) rest.erase(0, 2);
  std::string query;
  size_t q = rest.find('?');
  if (q != std::string::npos) {
    // The query is cut off before host and port are looked for, and is later appended unchanged.
    query = rest.substr(q);
    rest.erase(q);
    if (query != "?transport=udp" && query != "?transport=tcp") return false;
  }
  std::string host;
  std::string port = scheme == "turns" ? "5349" : "3478";
  if (StartsWith(rest, "[")) {
    size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:3479" this takes "::1", checks it and puts the brackets back; the remaining
    // ":3479" gives the port. With nothing after the bracket the default port stays.
    host = rest.substr(1, close - 1);
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    host = "[" + host + "]";
    rest.erase(0, close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
  } else {
    size_t colon = rest.find(':');
    // Without a colon, substr takes the whole rest. "host:" yields an empty port, which InRange
    // refuses below rather than falling back to the default.
    host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
    if (!ValidHostName(host)) return false;
  }
  if (!InRange(port, 1, 65535, nullptr)) return false;
  if (uri) *uri = scheme + "://" + PercentEncoded(user) + ":" + PercentEncoded(password) + "@" + host + ":" + port + query;
  return true;
}

bool ParseIceAddresses(const std::string& text, std::vector<std::string>* out) {
  if (text.size() > 1024) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  std::vector<std::string> list;
  if (first < text.size()) {
    size_t start = 0;
    while (true) {
      size_t comma = text.find(',', start);
      size_t end = comma == std::string::npos ? text.size() : comma;
      size_t b = start, e = end;
      while (b < e && blank(text[b])) ++b;
      while (e > b && blank(text[e - 1])) --e;
      std::string a = text.substr(b, e - b);
      in_addr v4{};
      in6_addr v6{};
      // 45 characters is the longest text form of an IPv6 address. The NUL test is needed because
      // inet_pton would stop there and accept an address with more bytes behind it.
      if (a.empty() || a.size() > 45 || a.find('\0') != std::string::npos || (inet_pton(AF_INET, a.c_str(), &v4) != 1 && inet_pton(AF_INET6, a.c_str(), &v6) != 1))
        return false;
      // Tested before adding, so a sixteenth address is kept and a seventeenth fails the whole
      // text.
      if (list.size() == kMaxIceAddresses) return false;
      list.push_back(std::move(a));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (out) *out = std::move(list);
  return true;
}

}  // namespace rtcsignal
}  // namespace streamlink
