// The slot table with a host allocator standing in for device memory: what
// it reserves, grows and frees, and how it refuses bad slots and sizes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "PixconvLayout.h"
#include "SlotTable.h"

using namespace pixconv;

namespace {

// Hands out host memory, records every live block and can be told to fail
// the n-th allocation from now.
class HostMemory : public DeviceMemory {
public:
    ~HostMemory() override {
        for (void* p : live) std::free(p);
    }
    int Allocate(void** buffer, size_t bytes) override {
        *buffer = nullptr;
        ++allocations;
        if (failIn > 0 && --failIn == 0) return 2;  // the CUDA runtime's out-of-memory code
        *buffer = std::malloc(bytes);
        live.insert(*buffer);
        sizes[*buffer] = bytes;
        return 0;
    }
    void Free(void* buffer) override {
        ASSERT_EQ(1u, live.count(buffer)) << "freeing a block that is not live";
        live.erase(buffer);
        sizes.erase(buffer);
        std::free(buffer);
    }
    std::set<void*> live;
    std::map<void*, size_t> sizes;
    int allocations = 0;
    int failIn = 0;
};

}  // namespace

TEST(PixconvSlotTable, ReservesTheLowestFreeSlotWithThreeFullSizeBuffers) {
    HostMemory memory;
    SlotTable table(memory);
    ASSERT_EQ(0, table.Reserve(1920, 1080));
    const ConversionSlot* s = table.Reserved(0);
    ASSERT_NE(nullptr, s);
    const size_t bytes = 1920u * 1080u * 4u;
    EXPECT_EQ(int(bytes), s->resizedCapacity);
    EXPECT_EQ(int(bytes), s->sourceCapacity);
    EXPECT_EQ(int(bytes), s->outputCapacity);
    EXPECT_EQ(bytes, memory.sizes[s->resizedBuffer]);
    EXPECT_EQ(bytes, memory.sizes[s->sourceBuffer]);
    EXPECT_EQ(bytes, memory.sizes[s->outputBuffer]);

    for (int i = 1; i < SlotTable::kSlotCount; ++i) EXPECT_EQ(i, table.Reserve(4, 4));
    const int before = memory.allocations;
    EXPECT_EQ(-1, table.Reserve(4, 4));  // all ten reserved: nothing changes
    EXPECT_EQ(before, memory.allocations);

    EXPECT_EQ(0, table.Release(3));
    EXPECT_FALSE(table.InUse(3));
    EXPECT_EQ(3, table.Reserve(8, 8));
    for (int i = 0; i < SlotTable::kSlotCount; ++i) EXPECT_EQ(0, table.Release(i));
    EXPECT_TRUE(memory.live.empty());
}

TEST(PixconvSlotTable, AFailedAllocationLeavesTheSlotFreeAndEmpty) {
    for (int failing = 1; failing <= 3; ++failing) {
        HostMemory memory;
        SlotTable table(memory);
        memory.failIn = failing;
        EXPECT_EQ(-2, table.Reserve(64, 64)) << "allocation " << failing;
        EXPECT_FALSE(table.InUse(0));
        EXPECT_EQ(nullptr, table.Reserved(0));
        EXPECT_TRUE(memory.live.empty());
        EXPECT_EQ(0, table.Reserve(64, 64));  // the slot can be had again
    }
}

TEST(PixconvSlotTable, RefusesBadSlotsAndSizesBeforeTouchingTheTable) {
    HostMemory memory;
    SlotTable table(memory);
    for (int slot : {-1, 10, INT_MIN, INT_MAX}) {
        EXPECT_EQ(kPixconvBadSlot, table.Release(slot)) << slot;
        EXPECT_EQ(nullptr, table.Reserved(slot)) << slot;
        EXPECT_EQ(kPixconvBadSlot, table.Grow(slot, 16, 16)) << slot;
        EXPECT_FALSE(table.InUse(slot));
    }
    EXPECT_EQ(kPixconvBadSlot, table.Grow(4, 16, 16));  // in range but free
    EXPECT_EQ(0, table.Release(4));                     // a free slot releases to 0, freeing nothing
    for (auto size : {std::pair<int, int>{0, 10}, {10, -1}, {65536, 65536}, {46341, 46341}, {INT_MAX, 2}}) {
        EXPECT_EQ(kPixconvBadSize, table.Reserve(size.first, size.second)) << size.first << "x" << size.second;
    }
    EXPECT_EQ(0, memory.allocations);
}

TEST(PixconvSlotTable, BuffersGrowOnlyWhenAFrameIsLarger) {
    HostMemory memory;
    SlotTable table(memory);
    ASSERT_EQ(0, table.Reserve(1280, 720));
    const ConversionSlot* s = table.Reserved(0);
    void* source = s->sourceBuffer;
    const int small = 1280 * 720 * 4, large = 1920 * 1080 * 4;
    const int before = memory.allocations;
    // 1280 x 720 up to 1920 x 1080: the resized and output buffers grow, the
    // source buffer stays.
    ASSERT_EQ(0, table.Grow(0, small, large));
    EXPECT_EQ(before + 2, memory.allocations);
    EXPECT_EQ(source, s->sourceBuffer);
    EXPECT_EQ(small, s->sourceCapacity);
    EXPECT_EQ(large, s->resizedCapacity);
    EXPECT_EQ(large, s->outputCapacity);
    EXPECT_EQ(size_t(large), memory.sizes[s->resizedBuffer]);
    EXPECT_EQ(3u, memory.live.size());
    // The next frame of the same sizes allocates nothing.
    ASSERT_EQ(0, table.Grow(0, small, large));
    ASSERT_EQ(0, table.Grow(0, 16, 16));
    EXPECT_EQ(before + 2, memory.allocations);
}

TEST(PixconvSlotTable, AFailedGrowthReleasesTheSlot) {
    HostMemory memory;
    SlotTable table(memory);
    ASSERT_EQ(0, table.Reserve(16, 16));
    ASSERT_EQ(1, table.Reserve(16, 16));
    memory.failIn = 2;  // the resized buffer's allocation
    EXPECT_EQ(-2, table.Grow(0, 4096, 8192));
    EXPECT_FALSE(table.InUse(0));
    EXPECT_TRUE(table.InUse(1));
    EXPECT_EQ(3u, memory.live.size());  // only slot 1's buffers remain
    EXPECT_EQ(0, table.Release(1));
    EXPECT_TRUE(memory.live.empty());
}
