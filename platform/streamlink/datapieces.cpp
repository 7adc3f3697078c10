/*
 * Cuts large messages into pieces and joins them again on the receiving side. The assembler's
 * state is expected_ and buffer_: PushText sets the expected size from an announcement, and
 * PushData gathers bytes until that size is reached. While expected_ is 0, a binary message passes
 * straight through as a whole one.
 */
#include "datapieces.h"

namespace streamlink {
namespace {
constexpr char kAnnouncement[] = "pieces ";
}  // namespace

bool NeedsAnnouncement(size_t size) { return size == 0 || size > kPieceSize; }

std::string BuildAnnouncement(size_t size) { return kAnnouncement + std::to_string(size); }

// For example, 65,537 bytes give (0, 65536) and (65536, 1).
std::vector<std::pair<size_t, size_t>> SplitPieces(size_t size) {
  std::vector<std::pair<size_t, size_t>> pieces;
  for (size_t offset = 0; offset < size; offset += kPieceSize)
    pieces.emplace_back(offset, size - offset < kPieceSize ? size - offset : kPieceSize);
  return pieces;
}

PieceAssembler::Result PieceAssembler::PushData(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  if (expected_ == 0) {
    out->assign(data, data + size);
    return Result::Whole;
  }
  if (buffer_.size() + size > expected_) {
    // With the state reset, the next binary message counts as a whole one again.
    buffer_.clear();
    buffer_.shrink_to_fit();
    expected_ = 0;
    return Result::Refused;
  }
  buffer_.insert(buffer_.end(), data, data + size);
  if (buffer_.size() < expected_) return Result::Partial;
  out->swap(buffer_);
  buffer_.clear();
  expected_ = 0;
  return Result::Whole;
}

PieceAssembler::Result PieceAssembler::PushData(std::vector<uint8_t>&& piece, std::vector<uint8_t>* out) {
  if (expected_ != 0) return PushData(piece.data(), piece.size(), out);
  *out = std::move(piece);
  piece.clear();
  return Result::Whole;
}

PieceAssembler::Result PieceAssembler::PushText(const std::string& text, std::vector<uint8_t>* out) {
  // Read before the reset below, since any text, valid or not, ends the message being gathered.
  bool awaiting = expected_ != 0;
  buffer_.clear();
  expected_ = 0;
  const size_t prefix = sizeof(kAnnouncement) - 1;
  // At most 19 digits are let through: the largest such number is below 2^64, so the sum below
  // cannot overflow a 64-bit size_t.
  if (awaiting || text.size() <= prefix || text.size() > prefix + 19 || text.compare(0, prefix, kAnnouncement) != 0)
    return Result::Refused;
  std::string digits = text.substr(prefix);
  if (digits.size() > 1 && digits[0] == '0') return Result::Refused;
  size_t size = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Result::Refused;
    size = size * 10 + static_cast<size_t>(c - '0');
  }
  if (size > maxMessage_ || !NeedsAnnouncement(size)) return Result::Refused;
  if (size == 0) {
    out->clear();
    return Result::Whole;
  }
  expected_ = size;
  buffer_.reserve(size);
  return Result::Partial;
}

}  // namespace streamlink
