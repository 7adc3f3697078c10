// Splitting data-channel messages into pieces webrtcbin takes, and putting
// them together again.
#include "datapieces.h"

#include <gtest/gtest.h>

#include <vector>

using streamlink::BuildAnnouncement;
using streamlink::kPieceSize;
using streamlink::NeedsAnnouncement;
using streamlink::PieceAssembler;
using streamlink::SplitPieces;
using R = PieceAssembler::Result;

namespace {

// The i * 7 part repeats every 256 bytes, so on its own it would make all full pieces alike.
// Adding i >> 16 shifts the values from one 65536-byte block to the next: byte 0 is 0 and byte
// 65536 is 1. Pieces joined in the wrong order therefore show up.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
  return v;
}

}  // namespace

// Pieces are pairs of offset and length. An empty message has no piece to carry it, so it must be
// announced; a message that fits one piece travels without an announcement.
TEST(DataPieces, SplitAtTheEdges) {
  using Pieces = std::vector<std::pair<size_t, size_t>>;
  struct Case {
    size_t size;
    bool announced;
    Pieces pieces;
  } cases[] = {
      {0, true, {}},
      {1, false, {{0, 1}}},
      {kPieceSize - 1, false, {{0, kPieceSize - 1}}},
      {kPieceSize, false, {{0, kPieceSize}}},
      {kPieceSize + 1, true, {{0, kPieceSize}, {kPieceSize, 1}}},
      {2 * kPieceSize, true, {{0, kPieceSize}, {kPieceSize, kPieceSize}}},
      {2 * kPieceSize + 5, true, {{0, kPieceSize}, {kPieceSize, kPieceSize}, {2 * kPieceSize, 5}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitPieces(c.size), c.pieces) << c.size;
    EXPECT_EQ(NeedsAnnouncement(c.size), c.announced) << c.size;
  }
  // The number announced is the message's size in bytes, not how many pieces follow.
  EXPECT_EQ(BuildAnnouncement(0), "pieces 0");
  EXPECT_EQ(BuildAnnouncement(33554428), "pieces 33554428");
}

// Sends each size through split and assembly as a sender would: announcement first if needed, then
// the pieces in order. Only the last push may report Whole. For 5 * kPieceSize + 1234 that is one
// announcement and six pieces, so six Partial results and then Whole.
TEST(DataPieces, RoundTrip) {
  for (size_t size : {size_t(0), size_t(1), kPieceSize - 1, kPieceSize, kPieceSize + 1, 3 * kPieceSize,
                      5 * kPieceSize + 1234}) {
    std::vector<uint8_t> message = Pattern(size);
    PieceAssembler assembler(8 * kPieceSize);
    // Starts with a stray byte so that the empty message proves the output is replaced and not
    // left as it was.
    std::vector<uint8_t> out = {9};
    std::vector<R> results;
    if (NeedsAnnouncement(size)) results.push_back(assembler.PushText(BuildAnnouncement(size), &out));
    for (auto p : SplitPieces(size)) results.push_back(assembler.PushData(message.data() + p.first, p.second, &out));
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), R::Whole) << size;
    for (size_t i = 0; i + 1 < results.size(); ++i) EXPECT_EQ(results[i], R::Partial) << size;
    EXPECT_EQ(out, message) << size;
    EXPECT_EQ(assembler.Pending(), 0u);
  }
}

TEST(DataPieces, BadAnnouncementsAndOverrunsAreRefused) {
  // The limit is 4 * 65536 = 262144 bytes, so 262145 below is one too many.
  PieceAssembler assembler(4 * kPieceSize);
  std::vector<uint8_t> out;
  // Only the exact spelling with a plain decimal number counts. 12 and 65536 are refused because
  // such messages fit one piece and need no announcement, and the twenty nines do not fit 64 bits.
  for (const char* text : {"", "pieces", "pieces ", "pieces x", "pieces 01", "pieces -5", "Pieces 70000",
                           "pieces 65536", "pieces 12", "pieces 262145", "pieces 99999999999999999999",
                           "hello"}) {
    EXPECT_EQ(assembler.PushText(text, &out), R::Refused) << text;
  }
  EXPECT_EQ(assembler.PushText("pieces 262144", &out), R::Partial);  // exactly the limit
  // An overrun drops the message; the next binary message stands alone.
  std::vector<uint8_t> big = Pattern(kPieceSize + 10);
  // The announcement of 262144 is still open here, so this one is refused and both are forgotten.
  // That is why the same text is accepted on the next line.
  ASSERT_EQ(assembler.PushText("pieces 65537", &out), R::Refused);  // a second announcement drops the first
  ASSERT_EQ(assembler.PushText("pieces 65537", &out), R::Partial);
  // 65536 of the 65537 bytes arrive, leaving room for one; the ten that follow overrun it.
  EXPECT_EQ(assembler.PushData(big.data(), kPieceSize, &out), R::Partial);
  EXPECT_EQ(assembler.PushData(big.data(), 10, &out), R::Refused);
  EXPECT_EQ(assembler.Pending(), 0u);
  std::vector<uint8_t> small = Pattern(10);
  // Had the refused message left any state behind, these ten bytes would be taken as part of it.
  EXPECT_EQ(assembler.PushData(small.data(), small.size(), &out), R::Whole);
  EXPECT_EQ(out, small);
}

// A message that travelled whole is handed out in the buffer it came in:
// a drive chunk or a file piece is not copied once more on its way.
TEST(DataPieces, AWholeMessageKeepsItsBuffer) {
  for (size_t size : {size_t(1), size_t(60000), kPieceSize}) {
    PieceAssembler assembler(8 * kPieceSize);
    std::vector<uint8_t> message = Pattern(size);
    const std::vector<uint8_t> expected = message;
    // Noted before the move: moving a vector hands over its storage, so an equal address at the
    // end proves that no copy was made.
    const uint8_t* buffer = message.data();
    std::vector<uint8_t> out = {9};
    EXPECT_EQ(assembler.PushData(std::move(message), &out), R::Whole) << size;
    EXPECT_EQ(out, expected) << size;
    EXPECT_EQ(out.data(), buffer) << size;
  }
  // Pieces of an announced message are still put together, in order.
  const size_t size = 2 * kPieceSize + 5;
  const std::vector<uint8_t> message = Pattern(size);
  PieceAssembler assembler(8 * kPieceSize);
  std::vector<uint8_t> out;
  EXPECT_EQ(assembler.PushText(BuildAnnouncement(size), &out), R::Partial);
  std::vector<R> results;
  // Here the pieces come in as vectors of their own, the overload that may keep a buffer, and must
  // still be joined: 65536, 65536 and 5 bytes.
  for (auto p : SplitPieces(size))
    results.push_back(assembler.PushData(
        std::vector<uint8_t>(message.begin() + p.first, message.begin() + p.first + p.second), &out));
  EXPECT_EQ(results, (std::vector<R>{R::Partial, R::Partial, R::Whole}));
  EXPECT_EQ(out, message);
  // A piece past the announced size is refused, as before.
  EXPECT_EQ(assembler.PushText(BuildAnnouncement(kPieceSize + 1), &out), R::Partial);
  // 65538 bytes against 65537 announced.
  EXPECT_EQ(assembler.PushData(std::vector<uint8_t>(kPieceSize + 2, 1), &out), R::Refused);
  EXPECT_EQ(assembler.Pending(), 0u);
}
