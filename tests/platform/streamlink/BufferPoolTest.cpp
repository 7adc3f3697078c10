// The buffers received messages are made in: which sizes are pooled, that a
// buffer given back is the one a later message is made in, the bound on what
// is kept, and threads taking and giving back at once without a buffer being
// handed to two holders.
#include "bufferpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "datapieces.h"

using streamlink::BufferPool;

namespace {

std::vector<uint8_t> Marked(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed);
  return v;
}

}  // namespace

TEST(BufferPool, MessagesOfOnePieceAreMadeInPooledBuffersAndGivenBackOnesAreReused) {
  static_assert(BufferPool::kCapacity == streamlink::kPieceSize, "a pooled buffer holds any one-piece message");
  struct Case {
    size_t size;
    bool pooled;
  } cases[] = {
      {0, false},
      {1, false},
      {BufferPool::kPoolFrom - 1, false},
      {BufferPool::kPoolFrom, true},
      {60000 + 22 + 10, true},  // a drive write chunk with its header
      {BufferPool::kCapacity, true},
      {BufferPool::kCapacity + 1, false},  // put together from pieces
      {3 * BufferPool::kCapacity, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    BufferPool pool(4);
    const std::vector<uint8_t> message = Marked(c.size, 1);
    std::vector<uint8_t> first = pool.Copy(message.data(), message.size());
    EXPECT_EQ(first, message);
    EXPECT_EQ(first.capacity() == BufferPool::kCapacity, c.pooled);
    const uint8_t* const where = first.data();
    pool.Give(std::move(first));
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(pool.Kept(), c.pooled ? 1u : 0u);
    // The next message of a pooled size is made in the buffer given back,
    // with its own bytes only.
    const std::vector<uint8_t> next = Marked(c.size, 2);
    std::vector<uint8_t> second = pool.Copy(next.data(), next.size());
    EXPECT_EQ(second, next);
    if (c.pooled) {
      EXPECT_EQ(second.data(), where);
    }
    EXPECT_EQ(pool.Kept(), 0u);
    // Take gives an empty buffer with room for the size.
    pool.Give(std::move(second));
    const std::vector<uint8_t> taken = pool.Take(c.size);
    EXPECT_TRUE(taken.empty());
    EXPECT_GE(taken.capacity(), c.size);
  }
}

TEST(BufferPool, KeepsNoMoreThanItsBoundAndNothingItDidNotMake) {
  BufferPool pool(3);
  std::vector<std::vector<uint8_t>> held;
  for (int i = 0; i < 5; ++i) held.push_back(pool.Take(60000));
  for (auto& b : held) pool.Give(std::move(b));
  EXPECT_EQ(pool.Kept(), 3u);
  EXPECT_EQ(pool.MaxKept(), 3u);
  // Buffers of another capacity (a receiver's own, a shrunk or grown one)
  // are freed, not kept, so every kept buffer fits any pooled message.
  BufferPool other(3);
  std::vector<uint8_t> own(60000);
  other.Give(std::move(own));
  std::vector<uint8_t> grown = other.Take(60000);
  grown.resize(BufferPool::kCapacity + 1);
  other.Give(std::move(grown));
  other.Give(std::vector<uint8_t>());
  EXPECT_EQ(other.Kept(), 0u);
}

TEST(BufferPool, ThreadsTakingAndGivingBackNeverShareABuffer) {
  // Makers on some threads, holders on others giving back, as the link and
  // the drive worker do: each buffer is filled with its maker's mark and
  // must still hold it when its holder gives it back, and no two buffers
  // held at once are the same.
  auto pool = std::make_shared<BufferPool>(8);
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::vector<uint8_t>> held;
      for (int i = 0; i < kRounds; ++i) {
        const uint8_t mark = static_cast<uint8_t>(t * 50 + i % 50);
        std::vector<uint8_t> b = pool->Take(20000 + static_cast<size_t>(i % 7) * 1000);
        b.assign(20000, mark);
        held.push_back(std::move(b));
        if (held.size() == 3 || i + 1 == kRounds) {
          for (auto& h : held) {
            for (uint8_t v : h)
              if (v != h[0]) bad = true;
            pool->Give(std::move(h));
          }
          held.clear();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad.load());
  EXPECT_LE(pool->Kept(), 8u);
  // Every kept buffer is a distinct one.
  std::set<const uint8_t*> distinct;
  std::vector<std::vector<uint8_t>> all;
  while (pool->Kept() > 0) {
    all.push_back(pool->Take(BufferPool::kPoolFrom));
    distinct.insert(all.back().data());
  }
  EXPECT_EQ(distinct.size(), all.size());
}
