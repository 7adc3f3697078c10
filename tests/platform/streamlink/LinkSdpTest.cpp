// Offer, answer and candidate texts.
#include "linksdp.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

using namespace streamlink::sdp;

namespace {

// The sample offer. Its values are repeated in kOfferText and in OfferWith, so a change here must
// be made in both of those too.
Description Offer() {
  Description d;
  d.type = "offer";
  d.sessionId = 42;
  d.address = "127.0.0.1";
  d.port = 40123;
  d.ufrag = "Ab+/1234";
  d.pwd = "pwdpwdpwdpwdpwdpwdpwdpwd";
  d.setup = "passive";
  return d;
}

// The exact bytes expected on the wire. Line ends appear as JSON escapes, slashes are not escaped,
// "type" comes before "sdp" and no newline follows the closing brace.
const char kOfferText[] =
    "{\"type\":\"offer\",\"sdp\":\"v=0\\r\\no=- 42 2 IN IP4 127.0.0.1\\r\\ns=-\\r\\nt=0 0\\r\\n"
    "a=group:BUNDLE 0\\r\\nm=application 40123 TCP/SLINK streamlink\\r\\nc=IN IP4 127.0.0.1\\r\\n"
    "a=mid:0\\r\\na=ice-ufrag:Ab+/1234\\r\\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\\r\\na=setup:passive\\r\\n"
    "a=sendrecv\\r\\n\"}";

// The offer's SDP lines with one line replaced (or removed when `with` is empty).
std::string OfferWith(const std::string& line, const std::string& with) {
  // The same SDP as in kOfferText, but with real line ends; the JSON writer below escapes them.
  std::string sdp =
      "v=0\r\no=- 42 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "m=application 40123 TCP/SLINK streamlink\r\nc=IN IP4 127.0.0.1\r\na=mid:0\r\n"
      "a=ice-ufrag:Ab+/1234\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\na=setup:passive\r\na=sendrecv\r\n";
  if (!line.empty()) {
    // Searching with the line end included makes a match run to the end of its line. The check
    // reports a case whose line no longer occurs in the offer.
    size_t pos = sdp.find(line + "\r\n");
    EXPECT_NE(pos, std::string::npos) << line;
    // The two extra characters are the CR and LF, so removing a line leaves no blank line behind,
    // which could be refused for a reason of its own.
    sdp.replace(pos, line.size() + 2, with.empty() ? "" : with + "\r\n");
  }
  Json::Value v;
  v["type"] = "offer";
  v["sdp"] = sdp;
  // jsoncpp sorts members by name and so puts "sdp" before "type", the reverse of
  // BuildDescription. The parser has to take both orders.
  return Json::FastWriter().write(v);
}

}  // namespace

TEST(LinkSdp, OfferTextBytes) {
  // Building is compared byte for byte and the same text is then parsed back, so the two
  // directions cannot drift apart together.
  EXPECT_EQ(BuildDescription(Offer()), kOfferText);
  Description d;
  ASSERT_TRUE(ParseDescription(kOfferText, "offer", &d));
  EXPECT_EQ(d.sessionId, 42u);
  EXPECT_EQ(d.address, "127.0.0.1");
  EXPECT_EQ(d.port, 40123);
  EXPECT_EQ(d.ufrag, "Ab+/1234");
  EXPECT_EQ(d.pwd, "pwdpwdpwdpwdpwdpwdpwdpwd");
  EXPECT_EQ(d.setup, "passive");
}

TEST(LinkSdp, AnswerAsTheSessionRewritesIt) {
  // The session hands the answer on after re-writing the body object with an
  // indented writer; extra members of the body do not matter.
  Description a = Offer();
  a.type = "answer";
  a.address = "0.0.0.0";
  a.port = 9;
  a.setup = "active";
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(BuildDescription(a), body));
  body["extra"] = 1;
  std::string styled = Json::StyledWriter().write(body);
  // Makes sure the writer really spread the text over several lines; otherwise the test would not
  // cover the indented form.
  ASSERT_NE(styled.find('\n'), std::string::npos);
  Description d;
  ASSERT_TRUE(ParseDescription(styled, "answer", &d));
  EXPECT_EQ(d.ufrag, a.ufrag);
  EXPECT_EQ(d.pwd, a.pwd);
  // An answer is not an offer.
  EXPECT_FALSE(ParseDescription(styled, "offer", &d));
}

TEST(LinkSdp, MalformedOffersRefused) {
  // The first entries fail as JSON or by a member's type or value; those made with OfferWith are
  // sound JSON with one SDP line spoiled. The cut at 60 characters falls inside the "sdp" string,
  // so that text is not even complete JSON. Port 70000 is above 65535, and 0 is refused as well.
  const std::string cases[] = {
      "",
      "not json",
      "[1,2]",
      "{\"type\":\"offer\"}",
      "{\"type\":\"offer\",\"sdp\":5}",
      "{\"type\":\"answer\",\"sdp\":\"v=0\\r\\n\"}",
      "{\"type\":\"offer\",\"sdp\":\"\"}",
      std::string(kOfferText).substr(0, 60),                       // cut short
      OfferWith("v=0", "v=1"),                                     // wrong version
      OfferWith("v=0", ""),                                        // no version line first
      OfferWith("m=application 40123 TCP/SLINK streamlink", ""),   // no media line
      OfferWith("m=application 40123 TCP/SLINK streamlink", "m=application 0 TCP/SLINK streamlink"),
      OfferWith("m=application 40123 TCP/SLINK streamlink", "m=application 70000 TCP/SLINK streamlink"),
      OfferWith("m=application 40123 TCP/SLINK streamlink", "m=application 4x TCP/SLINK streamlink"),
      OfferWith("m=application 40123 TCP/SLINK streamlink", "m=video 40123 UDP/TLS/RTP/SAVPF 96"),
      OfferWith("c=IN IP4 127.0.0.1", "c=IN IP4 127.0.0"),         // not an address
      OfferWith("c=IN IP4 127.0.0.1", "c=IN IP6 ::1"),
      OfferWith("c=IN IP4 127.0.0.1", ""),                         // no address
      OfferWith("a=ice-ufrag:Ab+/1234", "a=ice-ufrag:ab"),         // too short
      OfferWith("a=ice-ufrag:Ab+/1234", "a=ice-ufrag:Ab\"1234"),   // not an ICE character
      OfferWith("a=ice-ufrag:Ab+/1234", ""),
      OfferWith("a=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd", "a=ice-pwd:short"),
      OfferWith("a=setup:passive", "a=setup:active"),              // wrong role for an offer
      OfferWith("a=mid:0", "garbage"),                             // not a "x=" line
      OfferWith("a=mid:0", "m=application 5 TCP/SLINK streamlink"),  // two media lines
  };
  for (const std::string& text : cases) {
    Description d;
    EXPECT_FALSE(ParseDescription(text, "offer", &d)) << text;
  }
  Description d;
  // The counterpart to the cases above: the untouched offer from the same helper parses, so their
  // refusals come from the changed line.
  EXPECT_TRUE(ParseDescription(OfferWith("", ""), "offer", &d));
  // The last line must be ended.
  std::string sdp = BuildDescription(Offer());
  // The text ends in the escaped CR LF, four characters, plus the closing quote and brace. Cutting
  // six and putting the last two back leaves valid JSON whose final SDP line has no line end.
  std::string unended = sdp.substr(0, sdp.size() - 6) + "\"}";
  EXPECT_FALSE(ParseDescription(unended, "offer", &d)) << unended;
}

TEST(LinkSdp, CandidateTextBytes) {
  Candidate c;
  c.foundation = "1";
  c.priority = 2122260223u;
  c.address = "127.0.0.1";
  c.port = 40123;
  c.tcpType = "passive";
  // The m-line is named twice, as the string "0" in sdpMid and as the number 0 in sdpMLineIndex; a
  // reader must not confuse the two types.
  const char expect[] =
      "{\"candidate\":\"candidate:1 1 tcp 2122260223 127.0.0.1 40123 typ host tcptype passive\","
      "\"sdpMid\":\"0\",\"sdpMLineIndex\":0}";
  EXPECT_EQ(BuildCandidate(c), expect);
  Candidate back;
  ASSERT_TRUE(ParseCandidate(expect, &back));
  EXPECT_EQ(back.address, "127.0.0.1");
  EXPECT_EQ(back.port, 40123);
  EXPECT_EQ(back.priority, 2122260223u);
  EXPECT_EQ(back.tcpType, "passive");
}

TEST(LinkSdp, MalformedCandidatesRefused) {
  // Wraps a candidate line in a body that is otherwise valid, so a refusal is down to the line
  // itself.
  auto cand = [](const std::string& line) { return "{\"candidate\":\"" + line + "\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}"; };
  // A priority must fit 32 bits, at most 4294967295, and nothing may follow the tcptype value. The
  // entries written out in full have a good candidate line and a bad m-line reference: another
  // mid, an index given as a string, and 2^64 - 1, which is far outside the range of an int.
  const std::string cases[] = {
      "",
      "{}",
      "{\"candidate\":1}",
      cand("1 1 tcp 5 127.0.0.1 9 typ host tcptype active"),               // no "candidate:"
      cand("candidate:1 1 udp 5 127.0.0.1 9 typ host"),                    // udp
      cand("candidate:1 2 tcp 5 127.0.0.1 9 typ host tcptype active"),     // component 2
      cand("candidate:1 1 tcp 5 localhost 9 typ host tcptype active"),     // not an address
      cand("candidate:1 1 tcp 5 127.0.0.1 0 typ host tcptype active"),     // port 0
      cand("candidate:1 1 tcp 5 127.0.0.1 9 typ relay tcptype active"),
      cand("candidate:1 1 tcp 5 127.0.0.1 9 typ host tcptype so"),
      cand("candidate:1 1 tcp 99999999999 127.0.0.1 9 typ host tcptype active"),  // priority over 32 bits
      cand("candidate:1 1 tcp 5 127.0.0.1 9 typ host tcptype active extra"),
      "{\"candidate\":\"candidate:1 1 tcp 5 127.0.0.1 9 typ host tcptype active\",\"sdpMid\":\"1\"}",
      "{\"candidate\":\"candidate:1 1 tcp 5 127.0.0.1 9 typ host tcptype active\",\"sdpMLineIndex\":\"0\"}",
      "{\"candidate\":\"candidate:1 1 tcp 5 127.0.0.1 9 typ host tcptype active\",\"sdpMLineIndex\":18446744073709551615}",
      std::string(100, '[') + std::string(100, ']'),  // nesting past the reader's limit
  };
  for (const std::string& text : cases) {
    // A new object for each text, so nothing parsed from an earlier case can carry over.
    Candidate c;
    EXPECT_FALSE(ParseCandidate(text, &c)) << text;
  }
}

TEST(LinkSdp, LoopbackAndRandomTexts) {
  EXPECT_TRUE(IsLoopback("127.0.0.1"));
  EXPECT_TRUE(IsLoopback("127.255.0.9"));
  EXPECT_FALSE(IsLoopback("0.0.0.0"));
  EXPECT_FALSE(IsLoopback("10.0.0.1"));
  EXPECT_FALSE(IsLoopback("128.0.0.1"));
  EXPECT_FALSE(IsLoopback("::1"));
  // 24 characters satisfy ICE's minimum of 22 for a password. Two draws in a row must differ,
  // which a fixed or reseeded generator would fail.
  std::string a = RandomIceText(24), b = RandomIceText(24);
  EXPECT_TRUE(ValidPwd(a));
  EXPECT_NE(a, b);
}
