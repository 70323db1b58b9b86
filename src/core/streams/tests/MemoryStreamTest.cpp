// The memory stream: fixed size, clamped transfers, allocation failure.

#include "streams/GenericMemoryStream.h"
#include "streams/GenericMemoryStreamImpl.h"

#include <gtest/gtest.h>

#include "streams/tests/StreamTestSupport.h"

using namespace streams;
using namespace streamtest;

namespace {

// Allocation and reallocation always return null, and release checks it is only ever handed null,
// since no block was given out.
class FailingAllocator : public memory::IAllocator {
public:
    void* allocate(uint32_t) override { return nullptr; }
    void release(void* block) override { EXPECT_EQ(block, nullptr); }
    void* reallocate(void*, uint32_t) override { return nullptr; }
};

TEST(MemoryStream, WritesAreClampedToTheBlock)
{
    MemoryStream s(16);
    ASSERT_EQ(s.getError(), 0);
    EXPECT_EQ(s.streamType(), 2);
    const Bytes data = pattern(20);
    ASSERT_EQ(s.seek(10, SeekSet), 10u);
    // From 10 in a 16-byte block, a 20-byte write is clamped to 6 bytes. The block does not grow:
    // the size stays 16 and the next write returns 0.
    EXPECT_EQ(s.write(data.data(), 20), 6);
    EXPECT_EQ(s.tell(), 16u);
    EXPECT_EQ(s.write(data.data(), 1), 0);
    EXPECT_EQ(s.size(), 16u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 6, s.bytes() + 10));
}

TEST(MemoryStream, OverCallersBufferReadsAndPeeks)
{
    Bytes block = pattern(32);
    MemoryStream s(block.data(), 32);
    uint8_t buf[40] = {};
    EXPECT_EQ(s.read(buf, 10), 10);
    EXPECT_EQ(buf[9], block[9]);
    // After the first 10 bytes only 32 - 10 = 22 remain, and they land at buf[0].
    EXPECT_EQ(s.read(buf, 40), 22);
    EXPECT_EQ(buf[0], block[10]);
    EXPECT_EQ(s.read(buf, 1), 0);

    EXPECT_EQ(s.peekAt(buf, 8, 28), 4);
    EXPECT_EQ(buf[0], block[28]);
    EXPECT_EQ(s.peekAt(buf, 8, 32), 0);
    // A negative offset gives 0 here, where the zero stream gives -1.
    EXPECT_EQ(s.peekAt(buf, 8, -1), 0);
    uint8_t mark[2] = {0xEE, 0xEF};
    // pokeAt writes straight into the caller's block, and only 1 byte fits at offset 31. Past the
    // end it returns 0, and neither call moves the cursor.
    EXPECT_EQ(s.pokeAt(mark, 2, 31), 1);
    EXPECT_EQ(block[31], 0xEE);
    EXPECT_EQ(s.pokeAt(mark, 2, 40), 0);
    EXPECT_EQ(s.tell(), 32u);
}

TEST(MemoryStream, SeekRules)
{
    MemoryStream s(16);
    EXPECT_EQ(s.seek(16, SeekSet), 16u);
    EXPECT_EQ(s.seek(17, SeekSet), kInvalidPosition);
    EXPECT_EQ(s.seek(-4, SeekEnd), 12u);
    // From 12, moving back 13 would reach -1, so the seek is refused and the cursor stays at 12
    // for the next step.
    EXPECT_EQ(s.seek(-13, SeekCur), kInvalidPosition);
    EXPECT_EQ(s.seek(-2, SeekCur), 10u);
    EXPECT_EQ(s.seek(-1, SeekSet), kInvalidPosition);
    EXPECT_EQ(s.getError(), 0);
    EXPECT_EQ(s.seek(0, 5), kInvalidPosition);
    EXPECT_EQ(s.getError(), ErrorWhence);
    EXPECT_EQ(s.seek(0, SeekSet), 0u); // a memory stream does not check its error
}

TEST(MemoryStream, FailedAllocationLeavesAnEmptyStreamWithError6)
{
    // A failed allocation sets ErrorNoMemory and leaves size 0. Seeking to 0 still works and
    // transfers move 0 bytes.
    GenericMemoryStream<FailingAllocator> s(100);
    EXPECT_EQ(s.getError(), ErrorNoMemory);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.seek(0, SeekSet), 0u);
    uint8_t b = 0;
    EXPECT_EQ(s.read(&b, 1), 0);
    EXPECT_EQ(s.write(&b, 1), 0);
}

TEST(MemoryStream, CopyToChecksRangeAndDestination)
{
    Bytes block = pattern(100);
    MemoryStream s(block.data(), 100);
    ASSERT_EQ(s.seek(20, SeekSet), 20u);
    MemoryStream dst(50);
    // Bytes 20 to 69 go into dst and the cursor advances by 50.
    ASSERT_TRUE(s.copyTo(&dst, 50));
    EXPECT_TRUE(std::equal(block.begin() + 20, block.begin() + 70, dst.bytes()));
    EXPECT_EQ(s.tell(), 70u);

    // 31 bytes from 70 would pass the end at 100.
    EXPECT_FALSE(s.copyTo(&dst, 31));
    EXPECT_FALSE(s.copyTo(&dst, -1));
    // dst is full: a short write is a failure and the cursor stays.
    EXPECT_FALSE(s.copyTo(&dst, 10));
    EXPECT_EQ(s.tell(), 70u);

    MemoryStream broken(10);
    // When the destination carries an error code, copyTo fails and the source cursor stays at 0.
    broken.setError(3);
    ASSERT_EQ(s.seek(0, SeekSet), 0u);
    EXPECT_FALSE(s.copyTo(&broken, 5));
    EXPECT_EQ(s.tell(), 0u);
}

} // namespace
