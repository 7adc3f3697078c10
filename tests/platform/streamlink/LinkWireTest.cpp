// Byte format of the link's TCP stream.
#include "linkwire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace streamlink::wire;
using Bytes = std::vector<uint8_t>;

TEST(LinkWire, HeaderBytes) {
  uint8_t h[kHeaderSize];
  WriteHeader(h, kVideo, 0x01020304u);
  EXPECT_EQ(Bytes(h, h + 5), (Bytes{0x04, 0x01, 0x02, 0x03, 0x04}));
  uint8_t type = 0;
  uint32_t len = 0;
  ASSERT_TRUE(ParseHeader(h, &type, &len));
  EXPECT_EQ(type, kVideo);
  EXPECT_EQ(len, 0x01020304u);
}

TEST(LinkWire, HeaderRefusesUnknownTypeAndOversize) {
  struct Case {
    Bytes bytes;
    bool ok;
  } cases[] = {
      {{0x00, 0, 0, 0, 0}, false},                      // type 0
      {{0x08, 0, 0, 0, 0}, false},                      // past the last type
      {{0x03, 0x02, 0x00, 0x00, 0x00}, true},           // exactly 32 MiB
      {{0x03, 0x02, 0x00, 0x00, 0x01}, false},          // one byte over
      {{0x03, 0xFF, 0xFF, 0xFF, 0xFF}, false},
      {{0x07, 0, 0, 0, 1}, true},
  };
  for (const Case& c : cases) {
    uint8_t type = 0;
    uint32_t len = 0;
    EXPECT_EQ(ParseHeader(c.bytes.data(), &type, &len), c.ok) << int(c.bytes[0]) << " " << int(c.bytes[4]);
  }
}

TEST(LinkWire, HelloAndAckBytes) {
  Bytes hello = BuildHello("abcd", "0123456789012345678901");
  Bytes expect = {0x01, 4, 'a', 'b', 'c', 'd', 22};
  for (char c : std::string("0123456789012345678901")) expect.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(hello, expect);
  std::string u, p;
  ASSERT_TRUE(ParseHello(hello.data(), hello.size(), &u, &p));
  EXPECT_EQ(u, "abcd");
  EXPECT_EQ(p, "0123456789012345678901");

  Bytes ack = BuildHelloAck("xyz");
  EXPECT_EQ(ack, (Bytes{3, 'x', 'y', 'z'}));
  ASSERT_TRUE(ParseHelloAck(ack.data(), ack.size(), &p));
  EXPECT_EQ(p, "xyz");
}

TEST(LinkWire, MalformedHellosRefused) {
  const Bytes cases[] = {
      {},                                  // empty
      {0x02, 1, 'a', 1, 'b'},              // wrong version
      {0x01, 0, 1, 'b'},                   // empty user fragment
      {0x01, 1, 'a', 0},                   // empty password
      {0x01, 5, 'a', 'b'},                 // length past the end
      {0x01, 1, 'a', 1, 'b', 'x'},         // trailing byte
  };
  for (const Bytes& b : cases) {
    std::string u, p;
    EXPECT_FALSE(ParseHello(b.data(), b.size(), &u, &p)) << b.size();
  }
  std::string p;
  const Bytes ack[] = {{}, {0}, {2, 'a'}, {1, 'a', 'b'}};
  for (const Bytes& b : ack) EXPECT_FALSE(ParseHelloAck(b.data(), b.size(), &p));
}

TEST(LinkWire, DataMessageBytes) {
  uint8_t h[kDataHeaderSize];
  WriteDataHeader(h, 0xA1B2C3D4u);
  Bytes payload(h, h + 4);
  payload.push_back(0xA3);
  payload.push_back(0x07);
  Bytes msg = BuildMessage(kData, payload.data(), payload.size());
  EXPECT_EQ(msg, (Bytes{0x03, 0, 0, 0, 6, 0xA1, 0xB2, 0xC3, 0xD4, 0xA3, 0x07}));

  uint32_t tag = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(ParseData(payload.data(), payload.size(), &tag, &data, &size));
  EXPECT_EQ(tag, 0xA1B2C3D4u);
  ASSERT_EQ(size, 2u);
  EXPECT_EQ(data[0], 0xA3);
  // An empty message is four tag bytes; fewer is malformed.
  ASSERT_TRUE(ParseData(payload.data(), 4, &tag, &data, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(ParseData(payload.data(), 3, &tag, &data, &size));
}

TEST(LinkWire, PingAudioBytes) {
  EXPECT_EQ(BuildU64(0x0102030405060708ull), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  uint64_t v = 0;
  Bytes b = BuildU64(0x0102030405060708ull);
  ASSERT_TRUE(ParseU64(b.data(), b.size(), &v));
  EXPECT_EQ(v, 0x0102030405060708ull);
  EXPECT_FALSE(ParseU64(b.data(), 7, &v));
  EXPECT_EQ(BuildAudio(false), Bytes{0});
  EXPECT_EQ(BuildAudio(true), Bytes{1});
  bool on = true;
  uint8_t two = 2;
  EXPECT_FALSE(ParseAudio(&two, 1, &on));
}

TEST(LinkWire, VideoHeaderBytesAndPlanes) {
  VideoHeader h;
  h.format = 3;
  h.width = 4;
  h.height = 2;
  h.timestamp = 0x00010203u;
  h.sequence = 7;
  uint8_t out[kVideoHeaderSize];
  ASSERT_TRUE(WriteVideoHeader(out, h));
  EXPECT_EQ(Bytes(out, out + kVideoHeaderSize),
            (Bytes{3, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2, 0, 1, 2, 3, 0, 0, 0, 7}));

  Bytes payload(out, out + kVideoHeaderSize);
  for (int i = 0; i < 12; ++i) payload.push_back(static_cast<uint8_t>(i));  // 4x2 NV12 = 12 bytes
  VideoView view;
  ASSERT_TRUE(ParseVideo(payload.data(), payload.size(), &view));
  EXPECT_EQ(view.header.width, 4);
  EXPECT_EQ(view.header.sequence, 7u);
  EXPECT_EQ(view.y, payload.data() + 20);
  EXPECT_EQ(view.u, payload.data() + 28);
  EXPECT_EQ(view.v, nullptr);

  payload[0] = 0;  // as I420: u after 8 luma bytes, v 2 bytes later
  ASSERT_TRUE(ParseVideo(payload.data(), payload.size(), &view));
  EXPECT_EQ(view.u, payload.data() + 28);
  EXPECT_EQ(view.v, payload.data() + 30);
}

TEST(LinkWire, MalformedVideoRefused) {
  auto make = [](int format, int w, int h, size_t pixels) {
    Bytes p = {static_cast<uint8_t>(format), 0, 0, 0};
    auto put = [&p](uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(v >> s));
    };
    put(static_cast<uint32_t>(w));
    put(static_cast<uint32_t>(h));
    put(0);
    put(0);
    p.resize(p.size() + pixels);
    return p;
  };
  struct Case {
    Bytes payload;
    bool ok;
  } cases[] = {
      {make(0, 4, 2, 12), true},
      {make(1, 4, 2, 12), false},      // unknown format
      {make(0, 3, 2, 9), false},       // odd width
      {make(0, 4, 2, 11), false},      // too few pixel bytes
      {make(0, 4, 2, 13), false},      // too many
      {make(0, 0, 2, 0), false},       // empty
      {make(3, 4098, 2, 12294), false},  // wider than allowed
      {Bytes(19, 0), false},           // short header
  };
  for (const Case& c : cases) {
    VideoView v;
    EXPECT_EQ(ParseVideo(c.payload.data(), c.payload.size(), &v), c.ok) << c.payload.size();
  }
  Bytes pad = make(0, 4, 2, 12);
  pad[2] = 1;  // the padding must be zero
  VideoView v;
  EXPECT_FALSE(ParseVideo(pad.data(), pad.size(), &v));
}

TEST(LinkWire, AssemblerSplitsAndJoinsMessages) {
  Bytes stream;
  Bytes a = BuildMessage(kData, reinterpret_cast<const uint8_t*>("\0\0\0\0hi"), 6);
  Bytes empty = BuildMessage(kAudio, nullptr, 0);  // zero-length payload (not valid audio, but framed)
  Bytes b = BuildMessage(kPing, BuildU64(9).data(), 8);
  stream.insert(stream.end(), a.begin(), a.end());
  stream.insert(stream.end(), empty.begin(), empty.end());
  stream.insert(stream.end(), b.begin(), b.end());

  // The same messages whatever the chunking.
  for (size_t chunk : {size_t(1), size_t(2), size_t(5), size_t(7), stream.size()}) {
    MessageAssembler m;
    std::vector<std::pair<uint8_t, Bytes>> got;
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
      size_t n = std::min(chunk, stream.size() - pos);
      ASSERT_TRUE(m.Feed(stream.data() + pos, n, [&](uint8_t t, const Bytes& p) { got.emplace_back(t, p); }));
    }
    ASSERT_EQ(got.size(), 3u) << chunk;
    EXPECT_EQ(got[0].first, kData);
    EXPECT_EQ(got[0].second, Bytes(a.begin() + 5, a.end()));
    EXPECT_EQ(got[1].first, kAudio);
    EXPECT_TRUE(got[1].second.empty());
    EXPECT_EQ(got[2].second, BuildU64(9));
  }
}

TEST(LinkWire, AssemblerRefusesOversizeBeforeAllocating) {
  MessageAssembler m(16);
  Bytes big = {kData, 0, 0, 0, 17};
  EXPECT_FALSE(m.Feed(big.data(), big.size(), [](uint8_t, const Bytes&) {}));
  MessageAssembler n;
  Bytes huge = {kVideo, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(n.Feed(huge.data(), huge.size(), [](uint8_t, const Bytes&) {}));
}
