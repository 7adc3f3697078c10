// Buffers of received data-channel messages, kept for the next messages.
//
// A link makes each message it receives in a buffer of its own and hands the
// buffer to its receiver, which may keep it past the event and let go of it on
// another thread (the drive handler queues a write chunk's message as it came
// and lets go of it once the chunk is written, on its worker). A run of large
// messages then makes one buffer a message on one thread and frees it on
// another; glibc gives the top of a heap back to the system whenever a free
// leaves enough of it unused, and the next message's buffer is then faulted in
// again page by page (measured here: about half the CPU time of a 60,000-byte
// write chunk from the link to the disk's page cache). A receiver that is done
// with a buffer gives it back instead, and a later message is made in it.
//
// Every pooled buffer has the same capacity, kCapacity (the largest message
// that travels in one piece), so any kept buffer fits any message it is taken
// for. Messages under kPoolFrom bytes (input, cursor, replies) and over
// kCapacity (messages put together from pieces) get plain buffers of their own
// size: the allocator keeps small blocks itself, and large ones are rare. At
// most `maxKept` buffers are kept; a buffer given back beyond that, or not of
// the pool's capacity, is freed. A buffer's bytes are whatever the message
// made in it before held: Take gives it empty, Copy fills it.
//
// Threads: Take, Copy and Give may be called from any thread; the lock is held
// only to move a buffer in or out of the kept list, never while one is made,
// filled or freed. Shared by shared_ptr: whoever holds a buffer of the pool
// holds the pool too, so a buffer given back after its link ended goes to a
// pool that is still alive, and the pool goes with its last holder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace streamlink {

class BufferPool {
 public:
  // The capacity of every pooled buffer: a message of 1 to 65,536 bytes
  // travels in one piece (datapieces.h).
  static constexpr size_t kCapacity = 65536;
  // Smaller messages are not pooled.
  static constexpr size_t kPoolFrom = 16384;
  // The buffers a link keeps (4 MiB): as many as the drive handler lets go
  // of between holding the link and letting it go again (half its queue), so
  // that a long run of write chunks is made in buffers given back.
  static constexpr size_t kLinkKept = 64;

  explicit BufferPool(size_t maxKept) : maxKept_(maxKept) { kept_.reserve(maxKept); }
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // An empty buffer with room for `size` bytes: a kept one (or a new one of
  // kCapacity) when size is from kPoolFrom to kCapacity.
  std::vector<uint8_t> Take(size_t size);
  // A buffer holding data[0..size), taken as Take does.
  std::vector<uint8_t> Copy(const uint8_t* data, size_t size);
  // Takes back a buffer its holder is done with; `buffer` is left empty.
  void Give(std::vector<uint8_t>&& buffer);

  // Buffers kept now.
  size_t Kept() const;
  size_t MaxKept() const { return maxKept_; }

 private:
  static bool Pooled(size_t size) { return size >= kPoolFrom && size <= kCapacity; }

  const size_t maxKept_;
  mutable std::mutex mu_;
  std::vector<std::vector<uint8_t>> kept_;
};

}  // namespace streamlink
