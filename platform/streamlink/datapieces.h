// Data-channel messages larger than one SCTP message may be: webrtcbin refuses
// to send a binary message over 65,536 bytes (and cannot send an empty one),
// so the WebRTC link sends such messages in pieces and the other end puts them
// together again. No I/O here.
//
// A message of 1 to 65,536 bytes travels as it is: one binary message, so a
// peer that never sends large messages sees the plain data channel. Any other
// size (0, or over 65,536) is announced by a string message
//   "pieces <size>"        (decimal, no leading zeros)
// followed by the message's bytes in binary pieces of at most kPieceSize bytes
// (none for an empty message).
//
// Threads: PieceAssembler is used by one thread at a time (the link's); the
// free functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace streamlink {

constexpr size_t kPieceSize = 65536;

// Whether a message of `size` bytes needs the announcement.
bool NeedsAnnouncement(size_t size);
// "pieces <size>".
std::string BuildAnnouncement(size_t size);
// The (offset, length) of each binary piece of a `size`-byte message, in
// order (none for 0).
std::vector<std::pair<size_t, size_t>> SplitPieces(size_t size);

class PieceAssembler {
 public:
  enum class Result { Whole, Partial, Refused };

  // `maxMessage`: the largest message put together.
  explicit PieceAssembler(size_t maxMessage) : maxMessage_(maxMessage) {}

  // A received binary message. Whole: `out` holds a complete message.
  // Partial: more pieces are needed. Refused: a piece overran the announced
  // size; what was gathered is dropped.
  Result PushData(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
  // The same for a message whose buffer the caller hands over: one that
  // travelled whole (no announcement awaited) comes out in that very buffer,
  // neither copied nor allocated again; a piece is added to what was gathered.
  Result PushData(std::vector<uint8_t>&& piece, std::vector<uint8_t>* out);
  // A received string message. Partial: an announcement was taken (pieces
  // follow). Whole: the announcement of an empty message (`out` is empty).
  // Refused: not an announcement, a size over maxMessage or under 65,537
  // (other than 0), or one while pieces of another message are awaited (that
  // message is dropped).
  Result PushText(const std::string& text, std::vector<uint8_t>* out);
  size_t Pending() const { return buffer_.size(); }

 private:
  const size_t maxMessage_;
  std::vector<uint8_t> buffer_;
  size_t expected_ = 0;  // bytes of the announced message; 0: none awaited
};

}  // namespace streamlink
