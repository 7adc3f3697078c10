// The WebRTC link's signalling texts: descriptions and candidates, read with
// every bound a peer's text must keep.
#include "rtcsignal.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

using namespace streamlink::rtcsignal;

namespace {

// An offer shaped like webrtcbin's: video, audio and a data channel.
const char kSdp[] =
    "v=0\r\n"
    "o=- 4962303333179871722 0 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=ice-options:trickle\r\n"
    "a=group:BUNDLE video0 audio1 application2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=setup:actpass\r\n"
    "a=ice-ufrag:WfHuVTcBLvKdnTLzxG0Vm9ZXWVAQ1Vc3\r\n"
    "a=ice-pwd:hC3sgWUqCuXoDa6z1E7FmsBj6n0qHgbG\r\n"
    "a=rtcp-mux\r\n"
    "a=mid:video0\r\n"
    "a=recvonly\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtpmap:97 H265/90000\r\n"
    "a=fingerprint:sha-256 7A:3B:1C:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:audio1\r\n"
    "a=rtpmap:111 OPUS/48000/2\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:application2\r\n"
    "a=sctp-port:5000\r\n";

std::string SdpWith(const std::string& line, const std::string& with) {
  std::string sdp = kSdp;
  size_t pos = sdp.find(line + "\r\n");
  EXPECT_NE(pos, std::string::npos) << line;
  if (pos != std::string::npos) sdp.replace(pos, line.size() + 2, with);
  return sdp;
}

}  // namespace

TEST(RtcSignal, DescriptionTextBytes) {
  EXPECT_EQ(BuildDescription("offer", "v=0\r\ns=-\r\n"), "{\"type\":\"offer\",\"sdp\":\"v=0\\r\\ns=-\\r\\n\"}");
  std::string text = BuildDescription("offer", kSdp);
  SessionDescription d;
  ASSERT_TRUE(ParseDescription(text, "offer", &d));
  EXPECT_EQ(d.type, "offer");
  EXPECT_EQ(d.sdp, kSdp);
  EXPECT_EQ(d.mediaSections, 3);
  EXPECT_TRUE(d.hasVideo);
  EXPECT_TRUE(d.hasAudio);
  EXPECT_TRUE(d.hasData);
  EXPECT_TRUE(d.offersH264);
  EXPECT_TRUE(d.offersH265);
  // Not the expected type.
  EXPECT_FALSE(ParseDescription(text, "answer", &d));
}

TEST(RtcSignal, DescriptionAsTheSessionRewritesIt) {
  // The session re-writes the body with an indented writer and may add members.
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(BuildDescription("answer", SdpWith("a=rtpmap:97 H265/90000", "")), body));
  body["extra"] = 1;
  SessionDescription d;
  ASSERT_TRUE(ParseDescription(Json::StyledWriter().write(body), "answer", &d));
  EXPECT_TRUE(d.offersH264);
  EXPECT_FALSE(d.offersH265);
  // Lines ended by LF alone are read too.
  std::string lf = kSdp;
  for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
  EXPECT_TRUE(CheckSdp(lf, &d));
}

TEST(RtcSignal, MalformedDescriptionsAreRefused) {
  struct Case {
    const char* what;
    std::string sdp;
  } cases[] = {
      {"empty", ""},
      {"no version first", SdpWith("v=0", "") },
      {"wrong version", SdpWith("v=0", "v=1\r\n")},
      {"no origin", SdpWith("o=- 4962303333179871722 0 IN IP4 0.0.0.0", "")},
      {"no session name", SdpWith("s=-", "")},
      {"no time", SdpWith("t=0 0", "")},
      {"no ufrag", SdpWith("a=ice-ufrag:WfHuVTcBLvKdnTLzxG0Vm9ZXWVAQ1Vc3", "")},
      {"short ufrag", SdpWith("a=ice-ufrag:WfHuVTcBLvKdnTLzxG0Vm9ZXWVAQ1Vc3", "a=ice-ufrag:abc\r\n")},
      {"bad ufrag char", SdpWith("a=ice-ufrag:WfHuVTcBLvKdnTLzxG0Vm9ZXWVAQ1Vc3", "a=ice-ufrag:ab;cd\r\n")},
      {"no pwd", SdpWith("a=ice-pwd:hC3sgWUqCuXoDa6z1E7FmsBj6n0qHgbG", "")},
      {"short pwd", SdpWith("a=ice-pwd:hC3sgWUqCuXoDa6z1E7FmsBj6n0qHgbG", "a=ice-pwd:short\r\n")},
      {"no fingerprint", SdpWith("a=fingerprint:sha-256 7A:3B:1C:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:"
                                 "22:33:44:55:66:77:88:99:AA:BB:CC",
                                 "")},
      {"bad media port", SdpWith("m=audio 9 UDP/TLS/RTP/SAVPF 111", "m=audio 70000 UDP/TLS/RTP/SAVPF 111\r\n")},
      {"short media line", SdpWith("m=audio 9 UDP/TLS/RTP/SAVPF 111", "m=audio 9\r\n")},
      {"bad payload type", SdpWith("a=rtpmap:96 H264/90000", "a=rtpmap:300 H264/90000\r\n")},
      {"control character", SdpWith("s=-", "s=\x01\r\n")},
      {"not ASCII", SdpWith("s=-", "s=\xc3\xa9\r\n")},
      {"no equals", SdpWith("s=-", "s-\r\n")},
      {"upper-case type", SdpWith("s=-", "S=-\r\n")},
      {"unended last line", std::string(kSdp) + "a=end"},
      {"line too long", SdpWith("s=-", "s=" + std::string(kMaxSdpLineLength, 'x') + "\r\n")},
  };
  for (const Case& c : cases) {
    SessionDescription d;
    EXPECT_FALSE(CheckSdp(c.sdp, &d)) << c.what;
    EXPECT_FALSE(ParseDescription(BuildDescription("offer", c.sdp), "offer", &d)) << c.what;
  }
  // Counts at the edge: media sections and lines.
  std::string sections = kSdp;
  for (int i = 3; i < kMaxMediaSections; ++i) sections += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";
  EXPECT_TRUE(CheckSdp(sections, nullptr));
  EXPECT_FALSE(CheckSdp(sections + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n", nullptr));
  std::string lines = kSdp;
  size_t count = 0;
  for (char c : lines) count += c == '\n';
  while (count < kMaxSdpLines) {
    lines += "a=x\r\n";
    ++count;
  }
  EXPECT_TRUE(CheckSdp(lines, nullptr));
  EXPECT_FALSE(CheckSdp(lines + "a=x\r\n", nullptr));
  // Not JSON, not an object, members of the wrong kind.
  for (const char* text : {"", "null", "[]", "{\"type\":\"offer\"}", "{\"type\":1,\"sdp\":\"v=0\"}",
                           "{\"type\":\"offer\",\"sdp\":5}", "{\"type\":\"offer\",\"sdp\":\"v=0\\r\\n\"",
                           "{\"type\":\"offer\",\"sdp\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}"}) {
    EXPECT_FALSE(ParseDescription(text, "offer", nullptr)) << text;
  }
  EXPECT_FALSE(ParseDescription(BuildDescription("offer", std::string(kSdp) + std::string(kMaxDescriptionText, 'a')),
                                "offer", nullptr));
}

TEST(RtcSignal, CandidateTextBytes) {
  const std::string line = "candidate:1 1 UDP 2015363327 127.0.0.1 40123 typ host";
  EXPECT_EQ(BuildCandidate(line, "video0", 0),
            "{\"candidate\":\"candidate:1 1 UDP 2015363327 127.0.0.1 40123 typ host\",\"sdpMid\":\"video0\","
            "\"sdpMLineIndex\":0}");
  Candidate c;
  ASSERT_TRUE(ParseCandidate(BuildCandidate(line, "video0", 2), &c));
  EXPECT_EQ(c.line, line);
  EXPECT_EQ(c.mid, "video0");
  EXPECT_EQ(c.mlineIndex, 2);
  EXPECT_EQ(c.type, "host");
  EXPECT_EQ(c.address, "127.0.0.1");
  EXPECT_EQ(c.port, 40123);
}

TEST(RtcSignal, CandidatesPeersSend) {
  struct Case {
    const char* json;
    const char* type;
    const char* address;
    int port;
  } cases[] = {
      // A relay candidate with its related address.
      {"{\"candidate\":\"candidate:5 1 UDP 16777215 127.0.0.1 3478 typ relay raddr 127.0.0.1 rport 50000\","
       "\"sdpMLineIndex\":0}",
       "relay", "127.0.0.1", 3478},
      // Chromium's shape: mDNS host name, generation and ufrag tokens.
      {"{\"candidate\":\"candidate:842163049 1 udp 2122260223 0b9e2f5e-7a1c-4b8e-9d5f-1b2c3d4e5f60.local 51234 typ "
       "host generation 0 ufrag AbCd network-cost 999\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}",
       "host", "0b9e2f5e-7a1c-4b8e-9d5f-1b2c3d4e5f60.local", 51234},
      // IPv6, TCP, "a=" before the line.
      {"{\"candidate\":\"a=candidate:3 1 TCP 1518280447 ::1 9 typ host tcptype active\",\"sdpMid\":\"audio1\","
       "\"sdpMLineIndex\":1}",
       "host", "::1", 9},
      // The end of the peer's candidates.
      {"{\"candidate\":\"\",\"sdpMid\":\"video0\",\"sdpMLineIndex\":0}", "", "", 0},
  };
  for (const Case& t : cases) {
    Candidate c;
    ASSERT_TRUE(ParseCandidate(t.json, &c)) << t.json;
    EXPECT_EQ(c.type, t.type) << t.json;
    EXPECT_EQ(c.address, t.address) << t.json;
    EXPECT_EQ(c.port, t.port) << t.json;
    EXPECT_EQ(c.line.rfind("a=", 0), std::string::npos);
  }
}

TEST(RtcSignal, MalformedCandidatesAreRefused) {
  const char* lines[] = {
      "1 1 UDP 2015363327 127.0.0.1 40123 typ host",                        // no "candidate:"
      "candidate:1 1 UDP 2015363327 127.0.0.1 40123 typ",                   // no type
      "candidate:1 1 UDP 2015363327 127.0.0.1 40123 typ bogus",             // unknown type
      "candidate:1 1 SCTP 2015363327 127.0.0.1 40123 typ host",             // unknown transport
      "candidate:1 0 UDP 2015363327 127.0.0.1 40123 typ host",              // component 0
      "candidate:1 1 UDP 4294967296 127.0.0.1 40123 typ host",              // priority past 32 bits
      "candidate:1 1 UDP 2015363327 127.0.0.1 65536 typ host",              // port past 16 bits
      "candidate:1 1 UDP 2015363327 127.0.0.1 -1 typ host",                 // negative port
      "candidate:1 1 UDP 2015363327 evil.example.com 40123 typ host",       // a DNS name
      "candidate:1 1 UDP 2015363327 127.0.0.1;rm 40123 typ host",           // junk address
      "candidate:1 1 UDP 2015363327 127.0.0.1 40123 host typ",              // words swapped
      "candidate:1 1 UDP 2015363327 127.0.0.1 40123 typ host raddr",        // extension without value
      "candidate:1 1 UDP 2015363327 127.0.0.1 40123 typ host  generation",  // empty word
      "candidate:f;o 1 UDP 2015363327 127.0.0.1 40123 typ host",            // bad foundation
      "candidate:1 1 UDP 2015363327 127.0.0.1 40123 typ host\r\na=x",       // a second line
  };
  for (const char* line : lines) {
    EXPECT_FALSE(CheckCandidateLine(line, nullptr)) << line;
    EXPECT_FALSE(ParseCandidate(BuildCandidate(line, "0", 0), nullptr)) << line;
  }
  const std::string good = "candidate:1 1 UDP 2015363327 127.0.0.1 40123 typ host";
  EXPECT_TRUE(ParseCandidate(BuildCandidate(good, "0", kMaxMediaSections - 1), nullptr));
  EXPECT_FALSE(ParseCandidate(BuildCandidate(good, "0", kMaxMediaSections), nullptr));
  EXPECT_FALSE(ParseCandidate(BuildCandidate(good, "0", -1), nullptr));
  EXPECT_FALSE(ParseCandidate(BuildCandidate(good, "bad mid", 0), nullptr));
  EXPECT_FALSE(ParseCandidate(BuildCandidate(good, std::string(33, 'm'), 0), nullptr));
  EXPECT_FALSE(ParseCandidate(BuildCandidate(good + " x " + std::string(kMaxCandidateText, 'y'), "0", 0), nullptr));
  for (const char* text : {"", "[]", "{\"candidate\":1,\"sdpMLineIndex\":0}", "{\"candidate\":\"\"}",
                           "{\"candidate\":\"\",\"sdpMLineIndex\":\"0\"}", "{\"candidate\":\"\",\"sdpMLineIndex\":0.5}",
                           "{\"candidate\":\"\",\"sdpMLineIndex\":0,\"sdpMid\":3}",
                           // indices past every integer range: refused, never thrown
                           "{\"candidate\":\"\",\"sdpMLineIndex\":9223372036854775808}",
                           "{\"candidate\":\"\",\"sdpMLineIndex\":18446744073709551615}",
                           "{\"candidate\":\"\",\"sdpMLineIndex\":-9223372036854775809}",
                           "{\"candidate\":\"\",\"sdpMLineIndex\":4294967296}", "{\"candidate\":\"\",\"sdpMLineIndex\":1e300}"}) {
    EXPECT_FALSE(ParseCandidate(text, nullptr)) << text;
  }
}

TEST(RtcSignal, TurnServersInWebrtcbinsForm) {
  struct Case {
    const char* url;
    const char* user;
    const char* password;
    const char* uri;  // nullptr: refused
  } cases[] = {
      {"turn:127.0.0.1:3478", "u", "p", "turn://u:p@127.0.0.1:3478"},
      {"turn:127.0.0.1", "u", "p", "turn://u:p@127.0.0.1:3478"},
      {"turns:relay.example.org", "u", "p", "turns://u:p@relay.example.org:5349"},
      {"turn://127.0.0.1:40000?transport=tcp", "u", "p", "turn://u:p@127.0.0.1:40000?transport=tcp"},
      {"turn:[::1]:3478?transport=udp", "u", "p", "turn://u:p@[::1]:3478?transport=udp"},
      // Time-limited user names and base64 passwords keep their ':', '/', '+' and '=' as escapes.
      {"turn:127.0.0.1:3478", "1700000000:gl", "a/b+c=:@", "turn://1700000000%3Agl:a%2Fb%2Bc%3D%3A%40@127.0.0.1:3478"},
      {"stun:127.0.0.1:3478", "u", "p", nullptr},
      {"http://127.0.0.1", "u", "p", nullptr},
      {"turn:127.0.0.1:0", "u", "p", nullptr},
      {"turn:127.0.0.1:65536", "u", "p", nullptr},
      {"turn:127.0.0.1:34a", "u", "p", nullptr},
      {"turn:127.0.0.1:3478?transport=sctp", "u", "p", nullptr},
      {"turn:user@127.0.0.1:3478", "u", "p", nullptr},
      {"turn:-bad:3478", "u", "p", nullptr},
      {"turn:[zz]:3478", "u", "p", nullptr},
      {"turn:127.0.0.1:3478", "", "p", nullptr},
      {"turn:", "u", "p", nullptr},
  };
  for (const Case& c : cases) {
    std::string uri;
    bool ok = BuildTurnUri(c.url, c.user, c.password, &uri);
    EXPECT_EQ(ok, c.uri != nullptr) << c.url;
    if (ok && c.uri) {
      EXPECT_EQ(uri, c.uri) << c.url;
    }
  }
}

TEST(RtcSignal, IceAddressSettings) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> list;
  } cases[] = {
      {"127.0.0.1", true, {"127.0.0.1"}},
      {" 127.0.0.1\t", true, {"127.0.0.1"}},
      {"127.0.0.1,::1", true, {"127.0.0.1", "::1"}},
      {"127.0.0.1 , 10.0.0.2", true, {"127.0.0.1", "10.0.0.2"}},
      {"", true, {}},
      {"  ", true, {}},
      {",", false, {}},
      {"127.0.0.1,", false, {}},
      {",127.0.0.1", false, {}},
      {"127.0.0.1,,::1", false, {}},
      {"localhost", false, {}},
      {"eth0", false, {}},
      {"127.0.0.1 ::1", false, {}},
      {"127.0.0.256", false, {}},
      {"127.0.0.1/8", false, {}},
      {"[::1]", false, {}},
      {std::string("127.0.0.1\0x", 11), false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list = {"untouched"};
    EXPECT_EQ(ParseIceAddresses(c.text, &list), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(list, c.list) << c.text;
    } else {
      EXPECT_EQ(list, std::vector<std::string>{"untouched"}) << c.text;
    }
  }
  // At most kMaxIceAddresses entries.
  std::string many = "127.0.0.1";
  for (size_t i = 1; i < kMaxIceAddresses; ++i) many += ",127.0.0.1";
  std::vector<std::string> list;
  EXPECT_TRUE(ParseIceAddresses(many, &list));
  EXPECT_EQ(list.size(), kMaxIceAddresses);
  EXPECT_FALSE(ParseIceAddresses(many + ",127.0.0.1", &list));
  EXPECT_FALSE(ParseIceAddresses(std::string(2000, ' '), &list));
}
