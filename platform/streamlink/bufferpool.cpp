#include "bufferpool.h"

#include <utility>

namespace streamlink {

std::vector<uint8_t> BufferPool::Take(size_t size) {
  std::vector<uint8_t> buffer;
  if (!Pooled(size)) {
    buffer.reserve(size);
    return buffer;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!kept_.empty()) {
      buffer = std::move(kept_.back());
      kept_.pop_back();
    }
  }
  if (buffer.capacity() != kCapacity) buffer.reserve(kCapacity);
  buffer.clear();
  return buffer;
}

std::vector<uint8_t> BufferPool::Copy(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buffer = Take(size);
  if (size > 0) buffer.assign(data, data + size);
  return buffer;
}

void BufferPool::Give(std::vector<uint8_t>&& buffer) {
  std::vector<uint8_t> held = std::move(buffer);
  buffer.clear();
  if (held.capacity() != kCapacity) return;  // not a pooled buffer: freed here
  std::lock_guard<std::mutex> lock(mu_);
  // Beyond the bound the buffer is freed as `held` goes, after the lock.
  if (kept_.size() < maxKept_) kept_.push_back(std::move(held));
}

size_t BufferPool::Kept() const {
  std::lock_guard<std::mutex> lock(mu_);
  return kept_.size();
}

}  // namespace streamlink
