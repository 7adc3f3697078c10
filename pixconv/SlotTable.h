// The table of ten conversion slots: the device buffers that one stream of
// conversions reuses from frame to frame.
//
// Threads and locks: none. The table is plain memory shared by every caller
// of the library; Reserve and Release must not run concurrently with each
// other, and one slot must not be used by two threads at once (different
// reserved slots may be used from different threads). Every operation that
// takes a slot number refuses one outside 0..9 before touching the table.
//
// Memory comes from a DeviceMemory that outlives the table (the CUDA runtime
// in the library, a host allocator in tests). A slot's buffers are null and
// its capacities 0 while it holds no memory; buffers only grow, their old
// content is not kept. A failed allocation releases the slot at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixconv {

// Where a slot's buffers come from.
class DeviceMemory {
public:
    virtual ~DeviceMemory() = default;
    // 0 and *buffer set, or a non-zero error code and *buffer null.
    virtual int Allocate(void** buffer, size_t bytes) = 0;
    // Frees a buffer Allocate gave; never called with null.
    virtual void Free(void* buffer) = 0;
};

// One slot's buffers, in the order the design lays them out.
struct ConversionSlot {
    int resizedCapacity = 0;        // bytes of resizedBuffer
    int sourceCapacity = 0;         // bytes of sourceBuffer
    int outputCapacity = 0;         // bytes of outputBuffer
    void* resizedBuffer = nullptr;  // the frame at its destination size (BGRA), the conversion's input
    void* outputBuffer = nullptr;   // the converted planes
    void* sourceBuffer = nullptr;   // the uploaded frame at its source size, when resizing
};

class SlotTable {
public:
    static constexpr int kSlotCount = 10;

    explicit SlotTable(DeviceMemory& memory) : m_memory(memory) {}
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // Reserves the lowest free slot with three buffers of width * height * 4
    // bytes. Returns the slot 0..9, -1 when all are reserved, -2 when an
    // allocation fails (the slot is free again), or kPixconvBadSize when the
    // size is not positive or does not fit in an int.
    int Reserve(int width, int height);

    // Frees the slot's buffers and marks it free; 0, also for a free slot.
    // kPixconvBadSlot for a number outside 0..9.
    int Release(int slot);

    // The reserved slot's record, or null when the number is outside 0..9 or
    // the slot is free. Valid until the slot is released.
    ConversionSlot* Reserved(int slot);

    // Grows the reserved slot's buffers to hold a source of `sourceBytes` and
    // a resized frame and output of `need` bytes each. 0, or -2 after
    // releasing the slot when an allocation fails. The slot must be reserved.
    int Grow(int slot, int sourceBytes, int need);

    bool InUse(int slot) const { return slot >= 0 && slot < kSlotCount && m_inUse[slot] != 0; }

private:
    // Replaces *buffer by a fresh one of `bytes` when *capacity is smaller.
    bool GrowBuffer(void** buffer, int* capacity, int bytes);

    DeviceMemory& m_memory;
    ConversionSlot m_slots[kSlotCount];
    unsigned char m_inUse[kSlotCount] = {};
};

}  // namespace pixconv
