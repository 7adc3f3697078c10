/*
 * Feeds arbitrary bytes to the link's parsers and aborts when input they accept breaks a rule;
 * rejected input is a normal result. One entry point cuts the bytes into chunks for a message
 * assembler, whose callback hands each message to the parser for its type. The other gives the
 * same text to the description and candidate parsers in turn. Most checks rebuild what was parsed
 * and compare it, either as bytes or field by field after a second parse.
 */
#include "LinkFuzz.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "linksdp.h"
#include "linkwire.h"
#include "rtcsignal.h"

using namespace streamlink;

namespace {

// Calls abort rather than assert, so the checks still run when NDEBUG is defined.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Volatile, so the compiler must keep the stores and the payload reads behind them; a sanitizer
// can then catch a pointer or length that runs outside the message.
volatile uint8_t g_sink;

void ParseOne(uint8_t type, const std::vector<uint8_t>& p) {
  std::string a, b;
  uint32_t tag = 0;
  const uint8_t* bytes = nullptr;
  size_t n = 0;
  uint64_t v = 0;
  bool on = false;
  wire::VideoView view;
  switch (type) {
    case wire::kHello:
      // Comparing with the rebuilt bytes means that two different payloads may not parse to the
      // same values.
      if (wire::ParseHello(p.data(), p.size(), &a, &b)) Check(wire::BuildHello(a, b) == p);
      break;
    case wire::kHelloAck:
      if (wire::ParseHelloAck(p.data(), p.size(), &a)) Check(wire::BuildHelloAck(a) == p);
      break;
    case wire::kData:
      // An empty payload is accepted, but n - 1 would wrap around, so it is not read.
      if (wire::ParseData(p.data(), p.size(), &tag, &bytes, &n) && n > 0) g_sink = bytes[0] ^ bytes[n - 1];
      break;
    case wire::kVideo:
      if (wire::ParseVideo(p.data(), p.size(), &view)) {
        size_t luma = static_cast<size_t>(view.header.width) * view.header.height;
        // A 4x2 frame has 8 luma bytes and must report 12 in all.
        Check(view.pixelBytes == luma * 3 / 2);
        g_sink = view.y[0] ^ view.y[luma - 1] ^ view.u[0];
        // Without a separate v pointer, u is read to the end of both chroma halves.
        if (view.v) g_sink = view.v[luma / 4 - 1];
        else g_sink = view.u[luma / 2 - 1];
      }
      break;
    case wire::kPing:
    case wire::kPong:
      if (wire::ParseU64(p.data(), p.size(), &v)) Check(wire::BuildU64(v) == p);
      break;
    case wire::kAudio:
      if (wire::ParseAudio(p.data(), p.size(), &on)) Check(wire::BuildAudio(on) == p);
      break;
    default:
      Check(false);  // the assembler passes known types only
  }
}

}  // namespace

void FuzzLinkStream(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // The first byte picks the chunking, so partial reads are covered too.
  size_t chunk = data[0] % 16 + 1;
  // The chunking byte is not part of the stream: 37 gives chunks of 6, so 20 remaining bytes
  // arrive as 6, 6, 6 and 2.
  ++data;
  --size;
  wire::MessageAssembler m(1u << 20);
  for (size_t pos = 0; pos < size; pos += chunk) {
    size_t n = size - pos < chunk ? size - pos : chunk;
    if (!m.Feed(data + pos, n, [](uint8_t t, const std::vector<uint8_t>& p) { ParseOne(t, p); })) return;
  }
}

void FuzzLinkTexts(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* type : {"offer", "answer"}) {
    sdp::Description d;
    if (sdp::ParseDescription(text, type, &d)) {
      // What was read is sound and survives a round trip.
      Check(sdp::ValidUfrag(d.ufrag) && sdp::ValidPwd(d.pwd) && d.port > 0 && d.port < 65536);
      sdp::Description again;
      Check(sdp::ParseDescription(sdp::BuildDescription(d), type, &again));
      // Fields are compared, not texts, as the input may be laid out differently from the built
      // text.
      Check(again.ufrag == d.ufrag && again.pwd == d.pwd && again.port == d.port && again.address == d.address);
    }
  }
  sdp::Candidate c;
  if (sdp::ParseCandidate(text, &c)) {
    sdp::Candidate again;
    Check(sdp::ParseCandidate(sdp::BuildCandidate(c), &again));
    Check(again.address == c.address && again.port == c.port && again.tcpType == c.tcpType);
  }
  // The WebRTC link's texts: what is read keeps every bound and survives a round trip.
  for (const char* type : {"offer", "answer"}) {
    rtcsignal::SessionDescription d;
    if (rtcsignal::ParseDescription(text, type, &d)) {
      Check(d.sdp.size() <= rtcsignal::kMaxDescriptionText && d.mediaSections > 0 &&
            d.mediaSections <= rtcsignal::kMaxMediaSections);
      rtcsignal::SessionDescription again;
      Check(rtcsignal::ParseDescription(rtcsignal::BuildDescription(type, d.sdp), type, &again));
      Check(again.sdp == d.sdp && again.mediaSections == d.mediaSections);
    }
  }
  rtcsignal::Candidate rc;
  if (rtcsignal::ParseCandidate(text, &rc)) {
    Check(rc.line.size() <= rtcsignal::kMaxCandidateText && rc.mlineIndex >= 0 &&
          rc.mlineIndex < rtcsignal::kMaxMediaSections && rc.port >= 0 && rc.port < 65536);
    rtcsignal::Candidate again;
    Check(rtcsignal::ParseCandidate(rtcsignal::BuildCandidate(rc.line, rc.mid, rc.mlineIndex), &again));
    // Address and port are not passed to the builder, so the second parse must find them again.
    Check(again.line == rc.line && again.mid == rc.mid && again.address == rc.address && again.port == rc.port);
  }
}
