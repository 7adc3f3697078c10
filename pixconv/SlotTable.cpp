/*
 * Hands out slots of three device buffers that are reused between conversions. Reserve fills a
 * free slot, Grow enlarges its buffers when a later frame needs more, and Release empties it. Both
 * allocating paths undo a partial failure through Release, which skips null pointers.
 */
#include "SlotTable.h"

#include <initializer_list>

#include "PixconvLayout.h"

namespace pixconv {

int SlotTable::Reserve(int width, int height) {
    const int64_t bytes = PictureBytes(width, height, 4);
    if (bytes < 0) return kPixconvBadSize;
    int slot = 0;
    while (slot < kSlotCount && m_inUse[slot]) ++slot;
    if (slot == kSlotCount) return -1;

    ConversionSlot& s = m_slots[slot];
    const int capacity = static_cast<int>(bytes);
    s.resizedCapacity = s.sourceCapacity = s.outputCapacity = capacity;
    // The chain stops at the first failure, leaving later buffers null. Release still works here
    // because it checks the slot's range, not m_inUse, which is set only after all three succeed.
    if (m_memory.Allocate(&s.resizedBuffer, capacity) != 0 || m_memory.Allocate(&s.sourceBuffer, capacity) != 0 ||
        m_memory.Allocate(&s.outputBuffer, capacity) != 0) {
        Release(slot);
        return -2;
    }
    m_inUse[slot] = 1;
    return slot;
}

int SlotTable::Release(int slot) {
    if (slot < 0 || slot >= kSlotCount) return kPixconvBadSlot;
    ConversionSlot& s = m_slots[slot];
    for (void** buffer : {&s.resizedBuffer, &s.sourceBuffer, &s.outputBuffer}) {
        if (*buffer) m_memory.Free(*buffer);
        *buffer = nullptr;
    }
    s.resizedCapacity = s.sourceCapacity = s.outputCapacity = 0;
    m_inUse[slot] = 0;
    return 0;
}

ConversionSlot* SlotTable::Reserved(int slot) { return InUse(slot) ? &m_slots[slot] : nullptr; }

bool SlotTable::GrowBuffer(void** buffer, int* capacity, int bytes) {
    if (*capacity >= bytes) return true;
    // Freed first, so old and new buffers never take up memory together. The null and 0 that
    // follow keep Release from freeing it twice if Allocate fails.
    if (*buffer) m_memory.Free(*buffer);
    *buffer = nullptr;
    *capacity = 0;
    if (m_memory.Allocate(buffer, static_cast<size_t>(bytes)) != 0) return false;
    *capacity = bytes;
    return true;
}

int SlotTable::Grow(int slot, int sourceBytes, int need) {
    ConversionSlot* s = Reserved(slot);
    if (!s) return kPixconvBadSlot;
    if (!GrowBuffer(&s->sourceBuffer, &s->sourceCapacity, sourceBytes) ||
        !GrowBuffer(&s->resizedBuffer, &s->resizedCapacity, need) ||
        !GrowBuffer(&s->outputBuffer, &s->outputCapacity, need)) {
        // Buffers that had just grown go too, so the caller must reserve again.
        Release(slot);
        return -2;
    }
    return 0;
}

}  // namespace pixconv
