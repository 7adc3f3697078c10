// The texts a streaming link exchanges through signalling: offer, answer and
// candidates, SDP-shaped JSON carrying the transport address. No I/O here.
//
// Offer / answer:  {"type":"offer","sdp":"<lines>"} with the lines (CRLF ended)
//   v=0
//   o=- <session id> 2 IN IP4 127.0.0.1
//   s=-
//   t=0 0
//   a=group:BUNDLE 0
//   m=application <port> TCP/SLINK streamlink
//   c=IN IP4 <address>
//   a=mid:0
//   a=ice-ufrag:<user fragment>
//   a=ice-pwd:<password>
//   a=setup:<passive|active>
//   a=sendrecv
// The offer (setup passive) names the address the PC listens on; the answer
// (setup active) connects out and names the discard address 0.0.0.0 port 9.
// Candidate: {"candidate":"candidate:<foundation> 1 tcp <priority> <address> <port> typ host tcptype <passive|active>","sdpMid":"0","sdpMLineIndex":0}
#pragma once

#include <cstdint>
#include <string>

namespace streamlink {
namespace sdp {

struct Description {
  std::string type;   // "offer" or "answer"
  uint64_t sessionId = 0;
  std::string address;  // dotted IPv4
  int port = 0;
  std::string ufrag;
  std::string pwd;
  std::string setup;  // "passive" (offer) or "active" (answer)
};

struct Candidate {
  std::string foundation;
  uint32_t priority = 0;
  std::string address;  // dotted IPv4
  int port = 0;
  std::string tcpType;  // "passive" or "active"
};

std::string BuildDescription(const Description& d);
// Reads an offer or answer (any JSON layout; members other than "type" and "sdp"
// are ignored). False when it is not one of `expectedType` ("offer"/"answer")
// with the setup role that type requires, all lines above present and sound.
bool ParseDescription(const std::string& json, const std::string& expectedType, Description* out);

std::string BuildCandidate(const Candidate& c);
bool ParseCandidate(const std::string& json, Candidate* out);

// ICE characters (letters, digits, '+', '/'), 4..256 for a user fragment and
// 22..256 for a password.
bool ValidUfrag(const std::string& s);
bool ValidPwd(const std::string& s);
// A dotted IPv4 address in 127.0.0.0/8.
bool IsLoopback(const std::string& address);

// A random text of ICE characters from the system's random source.
std::string RandomIceText(size_t length);

}  // namespace sdp
}  // namespace streamlink
