// The sticky error code and the error and zero filler streams.

#include "streams/CErrorStream.h"
#include "streams/CZeroStream.h"

#include <gtest/gtest.h>

#include "streams/tests/StreamTestSupport.h"

using namespace streams;
using namespace streamtest;

namespace {

// The error code is sticky: setError(0) leaves it at 0, the first nonzero code is kept, and
// setError returns the code in force, so setError(3) after setError(2) still yields 2.
TEST(StickyError, FirstCodeWins)
{
    CZeroStream s(10);
    EXPECT_EQ(s.getError(), 0);
    EXPECT_EQ(s.setError(0), 0);
    EXPECT_EQ(s.setError(2), 2);
    EXPECT_EQ(s.setError(3), 2);
    EXPECT_EQ(s.getError(), 2);
}

TEST(StreamType, FillersAreType0)
{
    CZeroStream zero(1);
    CErrorStream error(5, 6);
    EXPECT_EQ(zero.streamType(), 0);
    EXPECT_EQ(error.streamType(), 0);
    EXPECT_EQ(error.size(), 0u); // constructor arguments are ignored
    // isGood is true for the error stream and false for the zero stream, although neither holds an
    // error code here.
    EXPECT_TRUE(error.isGood());
    EXPECT_FALSE(zero.isGood());
}

TEST(ZeroStream, SeekBounds)
{
    CZeroStream s(10);
    // Seeking to exactly the size, 10, is allowed. Seeking to 11 returns kInvalidPosition, sets no
    // error code and leaves the cursor at 10.
    EXPECT_EQ(s.seek(10, SeekSet), 10u);
    EXPECT_EQ(s.seek(11, SeekSet), kInvalidPosition);
    EXPECT_EQ(s.getError(), 0);
    EXPECT_EQ(s.tell(), 10u);
    // SeekEnd counts from the size: 10 - 4 = 6. Then SeekCur +2 gives 8, and -9 from 8 would be
    // -1, so that seek is refused and the cursor stays at 8.
    EXPECT_EQ(s.seek(-4, SeekEnd), 6u);
    EXPECT_EQ(s.seek(2, SeekCur), 8u);
    EXPECT_EQ(s.seek(-9, SeekCur), kInvalidPosition);
    EXPECT_EQ(s.tell(), 8u);
}

TEST(ZeroStream, BadWhenceBreaksTheStream)
{
    CZeroStream s(10);
    // Whence 3 is none of SeekSet, SeekCur or SeekEnd. It sets ErrorWhence, and from then on every
    // call fails: seeks return kInvalidPosition, size and tell report 0, transfers return -1 and
    // copyTo returns false.
    EXPECT_EQ(s.seek(0, 3), kInvalidPosition);
    EXPECT_EQ(s.getError(), ErrorWhence);
    uint8_t buf[4];
    RecordingOutput out;
    EXPECT_EQ(s.seek(0, SeekSet), kInvalidPosition);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.tell(), 0u);
    EXPECT_EQ(s.read(buf, 4), -1);
    EXPECT_EQ(s.readAt(buf, 4, 0), -1);
    EXPECT_EQ(s.peekAt(buf, 4, 0), -1);
    EXPECT_EQ(s.write(buf, 4), -1);
    EXPECT_FALSE(s.copyTo(&out, 1));
}

TEST(ZeroStream, ReadsAreClampedAndZero)
{
    CZeroStream s(10);
    uint8_t buf[8];
    std::fill(buf, buf + 8, 0xAA);
    // From position 8 in a 10-byte stream, a 5-byte read is clamped to 2 bytes. Only those two are
    // zeroed, buf[2] keeps its 0xAA fill, and the cursor ends at the size.
    ASSERT_EQ(s.seek(8, SeekSet), 8u);
    EXPECT_EQ(s.read(buf, 5), 2);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2], 0xAA);
    EXPECT_EQ(s.tell(), 10u);
    // At the end a read returns 0, not -1.
    EXPECT_EQ(s.read(buf, 5), 0);

    std::fill(buf, buf + 8, 0xAA);
    // Peeking 8 bytes at offset 7 yields 10 - 7 = 3 zero bytes and leaves the rest of buf alone.
    EXPECT_EQ(s.peekAt(buf, 8, 7), 3);
    EXPECT_EQ(buf[2], 0);
    EXPECT_EQ(buf[3], 0xAA);
    // An offset equal to the size gives 0, while one past it or a negative one gives -1. None of
    // these peeks moves the cursor.
    EXPECT_EQ(s.peekAt(buf, 8, 10), 0);
    EXPECT_EQ(s.peekAt(buf, 8, 11), -1);
    EXPECT_EQ(s.peekAt(buf, 8, -1), -1);
    EXPECT_EQ(s.tell(), 10u);
}

TEST(ZeroStream, CopyToWritesFromOneBlock)
{
    CZeroStream s(10000);
    RecordingOutput out;
    ASSERT_TRUE(s.copyTo(&out, 10000));
    // copyTo writes from one zero block of at most 4096 bytes, so 10000 = 4096 + 4096 + 1808.
    EXPECT_EQ(out.calls, (std::vector<uint32_t>{4096, 4096, 1808}));
    EXPECT_EQ(out.data, Bytes(10000, 0));
    EXPECT_EQ(s.tell(), 10000u);

    ASSERT_EQ(s.seek(0, SeekSet), 0u);
    RecordingOutput exact;
    ASSERT_TRUE(s.copyTo(&exact, 8192));
    // 8192 is exactly two blocks, with no empty third call. A copy of 0 bytes then succeeds even
    // at the end.
    EXPECT_EQ(exact.calls, (std::vector<uint32_t>{4096, 4096}));
    EXPECT_TRUE(s.copyTo(&exact, 0));
}

TEST(ZeroStream, CopyToFailures)
{
    CZeroStream s(100);
    RecordingOutput out;
    // 101 bytes exceeds the 100-byte stream and -1 is negative. Both are refused before any write
    // reaches the output.
    EXPECT_FALSE(s.copyTo(&out, 101));
    EXPECT_FALSE(s.copyTo(&out, -1));
    EXPECT_TRUE(out.calls.empty());

    RecordingOutput shortWriter;
    shortWriter.limit = 50;
    // The writer takes only 50 of the 100 bytes in its one call, and that short write makes the
    // copy fail.
    EXPECT_FALSE(s.copyTo(&shortWriter, 100));
    EXPECT_EQ(s.tell(), 0u); // a failed copy does not move
}

TEST(ZeroStream, WritesStoreNothing)
{
    CZeroStream s(200);
    uint8_t buf[100] = {1};
    // write and writeAt inside the size report 0 bytes written and keep nothing.
    EXPECT_EQ(s.write(buf, 100), 0);
    EXPECT_EQ(s.writeAt(buf, 100, 10), 0);
    // Offset 201 lies past the size of 200, so writeAt returns -1. pokeAt fails even at offset 0,
    // and none of these sets an error code.
    EXPECT_EQ(s.writeAt(buf, 100, 201), -1);
    EXPECT_EQ(s.pokeAt(buf, 100, 0), -1);
    EXPECT_EQ(s.getError(), 0);
}

TEST(ErrorStream, EveryTransferFailsWithoutAnError)
{
    CErrorStream s(0, 0);
    // The size comes only from the public size_ field, and seeks are bounded by it.
    s.size_ = 100;
    uint8_t buf[10];
    RecordingOutput out;
    EXPECT_EQ(s.seek(50, SeekSet), 50u);
    EXPECT_EQ(s.seek(100, SeekSet), 100u);
    EXPECT_EQ(s.seek(101, SeekSet), kInvalidPosition);
    // Every transfer returns -1 and copyTo returns false, yet no error code is set. tell reads 0
    // even after the seeks above returned 50 and 100.
    EXPECT_EQ(s.read(buf, 10), -1);
    EXPECT_EQ(s.readAt(buf, 10, 0), -1);
    EXPECT_EQ(s.readAt(buf, 10, 200), -1);
    EXPECT_EQ(s.peekAt(buf, 10, 0), -1);
    EXPECT_EQ(s.write(buf, 10), -1);
    EXPECT_EQ(s.writeAt(buf, 10, 0), -1);
    EXPECT_EQ(s.pokeAt(buf, 10, 0), -1);
    EXPECT_FALSE(s.copyTo(&out, 1));
    EXPECT_EQ(s.getError(), 0);
    EXPECT_TRUE(s.isGood());
    EXPECT_EQ(s.tell(), 0u);

    // A bad whence is the one failure that leaves a code. Afterwards isGood is false and size
    // reports 0 instead of 100.
    EXPECT_EQ(s.seek(0, 7), kInvalidPosition);
    EXPECT_EQ(s.getError(), ErrorWhence);
    EXPECT_FALSE(s.isGood());
    EXPECT_EQ(s.size(), 0u);
}

} // namespace
