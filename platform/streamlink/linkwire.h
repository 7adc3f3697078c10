// The byte format of a streaming link's TCP connection. No I/O here.
//
// Every message: u8 type, u32 payload length (big-endian), payload.
//   1 hello      (game machine -> PC)  u8 version (1), u8 n, n bytes user fragment,
//                                       u8 m, m bytes password (the offer's)
//   2 hello-ack  (PC -> game machine)  u8 m, m bytes password (the answer's)
//   3 data       (both ways)           u32 tag, then the message bytes (may be none)
//   4 video      (game machine -> PC)  u8 format (0 I420, 3 NV12), 3 zero bytes,
//                                       u32 width, u32 height, u32 timestamp (ms),
//                                       u32 sequence number, then the packed planes
//   5 ping / 6 pong                    u64 value (the pong echoes the ping's)
//   7 audio      (PC -> game machine)  u8 0 off / 1 on
// All integers big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace streamlink {
namespace wire {

enum MessageType : uint8_t {
  kHello = 1,
  kHelloAck = 2,
  kData = 3,
  kVideo = 4,
  kPing = 5,
  kPong = 6,
  kAudio = 7,
};

constexpr size_t kHeaderSize = 5;
constexpr size_t kVideoHeaderSize = 20;
constexpr size_t kDataHeaderSize = 4;
// Largest payload a peer may announce; anything larger breaks the link.
constexpr size_t kMaxPayload = 32u * 1024u * 1024u;
// Largest data-channel message.
constexpr size_t kMaxDataMessage = kMaxPayload - kDataHeaderSize;
// Largest frame side in pixels.
constexpr int kMaxFrameSide = 4096;
constexpr uint8_t kHelloVersion = 1;

// The 5-byte message header.
void WriteHeader(uint8_t out[kHeaderSize], uint8_t type, uint32_t length);
// False for an unknown type or a length over maxPayload.
bool ParseHeader(const uint8_t in[kHeaderSize], uint8_t* type, uint32_t* length, size_t maxPayload = kMaxPayload);

// A whole message (header and payload).
std::vector<uint8_t> BuildMessage(uint8_t type, const uint8_t* payload, size_t size);

std::vector<uint8_t> BuildHello(const std::string& ufrag, const std::string& pwd);
bool ParseHello(const uint8_t* p, size_t n, std::string* ufrag, std::string* pwd);
std::vector<uint8_t> BuildHelloAck(const std::string& pwd);
bool ParseHelloAck(const uint8_t* p, size_t n, std::string* pwd);

// The 4 bytes before a data message's bytes.
void WriteDataHeader(uint8_t out[kDataHeaderSize], uint32_t tag);
bool ParseData(const uint8_t* p, size_t n, uint32_t* tag, const uint8_t** data, size_t* size);

std::vector<uint8_t> BuildU64(uint64_t value);  // ping and pong payloads
bool ParseU64(const uint8_t* p, size_t n, uint64_t* value);
std::vector<uint8_t> BuildAudio(bool on);
bool ParseAudio(const uint8_t* p, size_t n, bool* on);

struct VideoHeader {
  int format = 0;
  int width = 0;
  int height = 0;
  uint32_t timestamp = 0;
  uint32_t sequence = 0;
};

// Bytes of the packed planes of an I420 or NV12 frame (both 4:2:0).
size_t FrameBytes(int width, int height);
// True for format 0 or 3 with even sides in 2..kMaxFrameSide.
bool ValidFrame(int format, int width, int height);
// The 20-byte header before the planes; false when the frame is not valid.
bool WriteVideoHeader(uint8_t out[kVideoHeaderSize], const VideoHeader& h);

struct VideoView {
  VideoHeader header;
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;  // null for NV12
  size_t pixelBytes = 0;
};
// A video payload: a valid header followed by exactly FrameBytes pixel bytes.
bool ParseVideo(const uint8_t* p, size_t n, VideoView* out);

// Collects messages from a byte stream. The owner receives straight into
// Space() (at most SpaceSize() bytes) and reports what it wrote with Commit().
class MessageAssembler {
 public:
  enum Result { kNeedMore, kReady, kError };
  explicit MessageAssembler(size_t maxPayload = kMaxPayload);

  uint8_t* Space();
  size_t SpaceSize() const;
  // After kReady, Type() and Payload() hold the message until Next().
  Result Commit(size_t n);
  uint8_t Type() const { return type_; }
  const std::vector<uint8_t>& Payload() const { return payload_; }
  void Next();

  // Convenience for whole buffers: feeds `n` bytes, calling onMessage(type,
  // payload) for each complete message. False on a malformed stream.
  template <typename F>
  bool Feed(const uint8_t* p, size_t n, F onMessage);

 private:
  size_t maxPayload_;
  uint8_t header_[kHeaderSize];
  size_t have_ = 0;
  bool inPayload_ = false;
  bool ready_ = false;
  uint8_t type_ = 0;
  std::vector<uint8_t> payload_;
};

template <typename F>
bool MessageAssembler::Feed(const uint8_t* p, size_t n, F onMessage) {
  while (n > 0) {
    size_t take = SpaceSize() < n ? SpaceSize() : n;
    uint8_t* dst = Space();
    for (size_t i = 0; i < take; ++i) dst[i] = p[i];
    p += take;
    n -= take;
    Result r = Commit(take);
    if (r == kError) return false;
    if (r == kReady) {
      onMessage(type_, payload_);
      Next();
    }
  }
  return true;
}

}  // namespace wire
}  // namespace streamlink
