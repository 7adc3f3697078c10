/*
 * Converts between link messages and their bytes, and cuts a received byte stream back into
 * messages. The build and write functions produce payloads and headers; the parse functions check
 * lengths and values first and fill their outputs only on success. MessageAssembler gathers the
 * 5-byte header, then a payload of the announced length, and holds the message until Next(). The
 * views that ParseData and ParseVideo return point into the caller's payload, so they last only as
 * long as it does.
 */
#include "linkwire.h"

#include <cstring>

namespace streamlink {
namespace wire {
namespace {

// Shifts rather than a memory copy keep the byte order the same on any host: 258 is written as 0,
// 0, 1, 2.
void PutU32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

uint32_t GetU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// u8 length-prefixed text; false when it runs past the end or is empty.
bool GetShortText(const uint8_t* p, size_t n, size_t* pos, std::string* out) {
  if (*pos >= n) return false;
  size_t len = p[*pos];
  ++*pos;
  // Compares with the bytes left after the length byte, so the sum of position and length is never
  // formed. With n = 4 and a length byte of 4 at position 0, only 3 remain and the text is
  // refused.
  if (len == 0 || len > n - *pos) return false;
  out->assign(reinterpret_cast<const char*>(p + *pos), len);
  *pos += len;
  return true;
}

bool PutShortText(std::vector<uint8_t>* out, const std::string& text) {
  if (text.empty() || text.size() > 255) return false;
  out->push_back(static_cast<uint8_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
  return true;
}

}  // namespace

void WriteHeader(uint8_t out[kHeaderSize], uint8_t type, uint32_t length) {
  out[0] = type;
  PutU32(out + 1, length);
}

bool ParseHeader(const uint8_t in[kHeaderSize], uint8_t* type, uint32_t* length, size_t maxPayload) {
  uint8_t t = in[0];
  // Relies on the message types being consecutive from kHello to kAudio; a new type outside that
  // range would be refused here.
  if (t < kHello || t > kAudio) return false;
  uint32_t len = GetU32(in + 1);
  // MessageAssembler sizes its buffer from this length, so the limit must hold before any
  // allocation.
  if (len > maxPayload) return false;
  *type = t;
  *length = len;
  return true;
}

std::vector<uint8_t> BuildMessage(uint8_t type, const uint8_t* payload, size_t size) {
  std::vector<uint8_t> out(kHeaderSize + size);
  WriteHeader(out.data(), type, static_cast<uint32_t>(size));
  if (size > 0) std::memcpy(out.data() + kHeaderSize, payload, size);
  return out;
}

std::vector<uint8_t> BuildHello(const std::string& ufrag, const std::string& pwd) {
  std::vector<uint8_t> out;
  out.push_back(kHelloVersion);
  // An empty result means failure. It cannot be mistaken for a real hello, which has at least the
  // version byte.
  if (!PutShortText(&out, ufrag) || !PutShortText(&out, pwd)) return {};
  return out;
}

bool ParseHello(const uint8_t* p, size_t n, std::string* ufrag, std::string* pwd) {
  if (n < 1 || p[0] != kHelloVersion) return false;
  size_t pos = 1;
  std::string u, w;
  // Bytes left over after the second text make the message malformed. The temporaries keep the
  // outputs unchanged on failure.
  if (!GetShortText(p, n, &pos, &u) || !GetShortText(p, n, &pos, &w) || pos != n) return false;
  *ufrag = u;
  *pwd = w;
  return true;
}

std::vector<uint8_t> BuildHelloAck(const std::string& pwd) {
  std::vector<uint8_t> out;
  if (!PutShortText(&out, pwd)) return {};
  return out;
}

bool ParseHelloAck(const uint8_t* p, size_t n, std::string* pwd) {
  size_t pos = 0;
  std::string w;
  if (!GetShortText(p, n, &pos, &w) || pos != n) return false;
  *pwd = w;
  return true;
}

void WriteDataHeader(uint8_t out[kDataHeaderSize], uint32_t tag) { PutU32(out, tag); }

bool ParseData(const uint8_t* p, size_t n, uint32_t* tag, const uint8_t** data, size_t* size) {
  if (n < kDataHeaderSize) return false;
  *tag = GetU32(p);
  *data = p + kDataHeaderSize;
  *size = n - kDataHeaderSize;
  return true;
}

std::vector<uint8_t> BuildU64(uint64_t value) {
  std::vector<uint8_t> out(8);
  PutU32(out.data(), static_cast<uint32_t>(value >> 32));
  PutU32(out.data() + 4, static_cast<uint32_t>(value));
  return out;
}

bool ParseU64(const uint8_t* p, size_t n, uint64_t* value) {
  if (n != 8) return false;
  *value = (static_cast<uint64_t>(GetU32(p)) << 32) | GetU32(p + 4);
  return true;
}

std::vector<uint8_t> BuildAudio(bool on) { return {static_cast<uint8_t>(on ? 1 : 0)}; }

bool ParseAudio(const uint8_t* p, size_t n, bool* on) {
  if (n != 1 || p[0] > 1) return false;
  *on = p[0] == 1;
  return true;
}

// 4:2:0 has one luma byte per pixel and two chroma planes of a quarter each: 4 x 2 gives 8 + 2 + 2
// = 12.
size_t FrameBytes(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
}

// Even sides make the chroma divisions exact. The largest frame, 4096 x 4096, takes 25165824
// bytes, which with its header fits in kMaxPayload.
bool ValidFrame(int format, int width, int height) {
  if (format != 0 && format != 3) return false;
  if (width < 2 || height < 2 || width > kMaxFrameSide || height > kMaxFrameSide) return false;
  return width % 2 == 0 && height % 2 == 0;
}

bool WriteVideoHeader(uint8_t out[kVideoHeaderSize], const VideoHeader& h) {
  if (!ValidFrame(h.format, h.width, h.height)) return false;
  out[0] = static_cast<uint8_t>(h.format);
  out[1] = out[2] = out[3] = 0;
  PutU32(out + 4, static_cast<uint32_t>(h.width));
  PutU32(out + 8, static_cast<uint32_t>(h.height));
  PutU32(out + 12, h.timestamp);
  PutU32(out + 16, h.sequence);
  return true;
}

bool ParseVideo(const uint8_t* p, size_t n, VideoView* out) {
  if (n < kVideoHeaderSize) return false;
  if (p[1] != 0 || p[2] != 0 || p[3] != 0) return false;
  uint32_t w = GetU32(p + 4);
  uint32_t h = GetU32(p + 8);
  // Checked while still unsigned: 4294967295 would turn into -1 in the int fields below.
  if (w > static_cast<uint32_t>(kMaxFrameSide) || h > static_cast<uint32_t>(kMaxFrameSide)) return false;
  VideoHeader hdr;
  hdr.format = p[0];
  hdr.width = static_cast<int>(w);
  hdr.height = static_cast<int>(h);
  hdr.timestamp = GetU32(p + 12);
  hdr.sequence = GetU32(p + 16);
  if (!ValidFrame(hdr.format, hdr.width, hdr.height)) return false;
  size_t bytes = FrameBytes(hdr.width, hdr.height);
  if (n - kVideoHeaderSize != bytes) return false;
  const uint8_t* pix = p + kVideoHeaderSize;
  size_t luma = static_cast<size_t>(hdr.width) * static_cast<size_t>(hdr.height);
  out->header = hdr;
  out->y = pix;
  out->u = pix + luma;
  // For a 4 x 2 I420 frame u starts at byte 8 and v at byte 10. NV12 interleaves both in one
  // plane, so u points at the pairs and v stays null.
  out->v = hdr.format == 0 ? pix + luma + luma / 4 : nullptr;
  out->pixelBytes = bytes;
  return true;
}

MessageAssembler::MessageAssembler(size_t maxPayload) : maxPayload_(maxPayload) {}

// Fetch this again after each Commit(): the target moves from the header to the payload, whose
// buffer may be reallocated.
uint8_t* MessageAssembler::Space() {
  if (ready_) return nullptr;
  if (!inPayload_) return header_ + have_;
  return payload_.data() + have_;
}

// Never asks for more than the rest of the current header or payload, so bytes of the next message
// stay in the socket.
size_t MessageAssembler::SpaceSize() const {
  if (ready_) return 0;
  if (!inPayload_) return kHeaderSize - have_;
  return payload_.size() - have_;
}

// A message with 25 payload bytes takes Commit(5), which sizes the payload and returns kNeedMore,
// then Commit(25), which returns kReady. An empty payload is ready as soon as its header is
// complete.
MessageAssembler::Result MessageAssembler::Commit(size_t n) {
  if (ready_) return kReady;
  if (n > SpaceSize()) return kError;
  have_ += n;
  if (!inPayload_) {
    if (have_ < kHeaderSize) return kNeedMore;
    uint32_t len = 0;
    if (!ParseHeader(header_, &type_, &len, maxPayload_)) return kError;
    payload_.assign(len, 0);
    have_ = 0;
    inPayload_ = true;
  }
  if (have_ < payload_.size()) return kNeedMore;
  ready_ = true;
  return kReady;
}

// Ends the life of the data behind Payload() and of any view into it, so handlers must be done
// with it by now.
void MessageAssembler::Next() {
  ready_ = false;
  inPayload_ = false;
  have_ = 0;
  type_ = 0;
  payload_.clear();
}

}  // namespace wire
}  // namespace streamlink
