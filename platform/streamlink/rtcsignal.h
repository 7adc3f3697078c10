// The signalling texts of the WebRTC link: the session description (offer or
// answer, event 0 and SetRtcAnswer) and the ICE candidate (event 2 and
// SetRtcSdp), as JSON texts. No I/O, no logging, no shared state: any thread
// may call these; what they return is the caller's.
//
// Description:  {"type":"offer","sdp":"v=0\r\no=- ...\r\n...m=video 9 UDP/TLS/RTP/SAVPF 96\r\n..."}
// Candidate:    {"candidate":"candidate:1 1 UDP 2015363327 127.0.0.1 40123 typ host","sdpMid":"video0","sdpMLineIndex":0}
//
// Everything read here comes from the peer and is bounded before it reaches
// webrtcbin: a description text of at most kMaxDescriptionText bytes whose SDP
// has at most kMaxSdpLines lines of printable ASCII, each at most
// kMaxSdpLineLength long, starting with "v=0" and holding "o=", "s=", "t=", at
// least one "m=" section (at most kMaxMediaSections), and the ICE user fragment,
// password and DTLS fingerprint a WebRTC peer must give; a candidate text of at
// most kMaxCandidateText bytes whose line follows
//   candidate:<foundation> <component> <udp|tcp> <priority> <address> <port> typ <host|srflx|prflx|relay> [<name> <value>]...
// with an IPv4, IPv6 or ".local" host name address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace streamlink {
namespace rtcsignal {

constexpr size_t kMaxDescriptionText = 64 * 1024;
constexpr size_t kMaxSdpLines = 1024;
constexpr size_t kMaxSdpLineLength = 1024;
constexpr int kMaxMediaSections = 16;
constexpr size_t kMaxCandidateText = 2048;

// What a description says that the link uses before handing the SDP on.
struct SessionDescription {
  std::string type;  // "offer" or "answer"
  std::string sdp;   // the SDP text as it came (CRLF ended lines)
  int mediaSections = 0;
  bool hasVideo = false;
  bool hasAudio = false;
  bool hasData = false;  // an "m=application" section
  bool offersH264 = false;
  bool offersH265 = false;
};

struct Candidate {
  std::string line;  // "candidate:..." (empty: the end of the peer's candidates)
  std::string mid;   // may be empty
  int mlineIndex = 0;
  std::string type;     // "host", "srflx", "prflx" or "relay" (empty at the end)
  std::string address;  // as written
  int port = 0;
};

// {"type":<type>,"sdp":<sdp>}, compact, keys in that order.
std::string BuildDescription(const std::string& type, const std::string& sdp);
// Reads an offer or answer of `expectedType`; false when the text or its SDP
// breaks any bound or rule above.
bool ParseDescription(const std::string& json, const std::string& expectedType, SessionDescription* out);
// Checks the SDP text alone (the rules above) and fills the section flags.
bool CheckSdp(const std::string& sdp, SessionDescription* out);

// {"candidate":<line>,"sdpMid":<mid>,"sdpMLineIndex":<index>}, compact.
std::string BuildCandidate(const std::string& line, const std::string& mid, int mlineIndex);
// Reads a candidate text; an "a=" before the line is dropped. An empty line
// is the peer's end of candidates. "sdpMLineIndex" must be 0..kMaxMediaSections-1;
// "sdpMid" is optional (at most 32 letters, digits, '-' or '_').
bool ParseCandidate(const std::string& json, Candidate* out);
// Checks a candidate line alone and fills type, address and port.
bool CheckCandidateLine(const std::string& line, Candidate* out);

// The TURN server form webrtcbin takes, from a server of the start parameters:
// "turn:<host>[:<port>][?transport=udp|tcp]" (or "turns:", "//" after the
// scheme allowed) with its user and password becomes
// "turn://<user>:<password>@<host>:<port>[?transport=...]", user and password
// percent-encoded (webrtcbin decodes them). The port defaults to 3478 (5349
// for "turns"). False for any other scheme, a host other than a name of
// letters, digits, '-' and '.' or an IP address, a bad port or query, or an
// empty user. The result holds the password: it is never logged.
bool BuildTurnUri(const std::string& url, const std::string& user, const std::string& password, std::string* uri);

// The local addresses ICE may gather on, as a setting gives them (the
// environment variable KQ_RTC_ICE_ADDRESSES): IPv4 or IPv6 literals separated
// by commas, spaces around them ignored, e.g. "127.0.0.1" or "127.0.0.1, ::1".
// At most kMaxIceAddresses, no empty entry, no host name. An empty (or all
// blank) text is an empty list: every interface. False on anything else, and
// `out` is left alone.
constexpr size_t kMaxIceAddresses = 16;
bool ParseIceAddresses(const std::string& text, std::vector<std::string>* out);

}  // namespace rtcsignal
}  // namespace streamlink
