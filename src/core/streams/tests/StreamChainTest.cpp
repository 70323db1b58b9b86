// Chains of stream pieces: the image layout of a file with an error gap and
// a zero tail, the piece walk of read, peekAt, copyTo and write.

#include "streams/CStreamChain.h"
#include "streams/GenericBufferedStream.h"
#include "streams/GenericMemoryStream.h"

#include <gtest/gtest.h>

#include <memory>

#include "streams/tests/StreamTestSupport.h"

using namespace streams;
using namespace streamtest;

namespace {

// File bytes 0-99, 100 bytes of error filler, 50 bytes of zero filler.
class ImageChainTest : public ::testing::Test {
protected:
    // Only the first 100 of the file's 300 bytes form a piece. The chain's own error and zero
    // fillers are sized through size_ and appended after it, giving 100 + 100 + 50 = 250 bytes.
    void SetUp() override
    {
        path = dir.file(L"image.bin");
        writeBytes(path, content);
        FileSpec fileSpec{path.c_str(), FileSpec::OpenReadOnly};
        BufferSpec buf{window, sizeof window};
        file = std::make_unique<BufferedFile>(&buf, 0, 0, &fileSpec);
        ASSERT_EQ(file->getError(), 0);
        chain.errorFiller.size_ = 100;
        chain.zeroFiller.size_ = 50;
        ASSERT_TRUE(chain.append(file.get(), 0, 100));
        ASSERT_TRUE(chain.append(&chain.errorFiller, 0, 100));
        ASSERT_TRUE(chain.append(&chain.zeroFiller, 0, 50));
    }

    TempDir dir;
    std::wstring path;
    const Bytes content = pattern(300);
    // The window is the BufferedFile's buffer memory. Because file is declared after dir and
    // window, and chain after file, the chain goes first, then the file, while its buffer and
    // directory still exist.
    uint8_t window[4096];
    std::unique_ptr<BufferedFile> file;
    StreamChain chain;
};

TEST_F(ImageChainTest, ReadsFollowThePieces)
{
    EXPECT_EQ(chain.size(), 250u);
    EXPECT_EQ(chain.getError(), 0);
    EXPECT_EQ(chain.streamType(), 0);
    uint8_t buf[64];

    EXPECT_EQ(chain.readAt(buf, 10, 95), -1); // reaches the error piece
    EXPECT_EQ(chain.tell(), 95u);             // and stays where it was

    std::fill(buf, buf + 64, 0xAA);
    // Offset 200 is the start of the zero piece, which covers 200 to 249. The read gives 20 zeros
    // and leaves the cursor at 220.
    EXPECT_EQ(chain.readAt(buf, 20, 200), 20);
    EXPECT_EQ(Bytes(buf, buf + 20), Bytes(20, 0));
    EXPECT_EQ(chain.tell(), 220u);
    EXPECT_EQ(chain.read(buf, 64), 30); // short in the last piece
    // Reading at exactly the size gives 0, and one past it gives -1.
    EXPECT_EQ(chain.readAt(buf, 10, 250), 0);
    EXPECT_EQ(chain.readAt(buf, 10, 251), -1);

    // Bytes 60 to 99 lie wholly in the file piece, so the read succeeds and ends at 100.
    EXPECT_EQ(chain.readAt(buf, 40, 60), 40);
    EXPECT_EQ(Bytes(buf, buf + 40), Bytes(content.begin() + 60, content.begin() + 100));
    EXPECT_EQ(chain.read(buf, 1), -1); // now inside the error piece
}

TEST_F(ImageChainTest, PeekAtWalksWithoutMoving)
{
    ASSERT_EQ(chain.seek(10, SeekSet), 10u);
    uint8_t buf[64];
    // From 95, 10 bytes cross into the error piece at 100, and a peek from 190 starts inside it.
    // Both give -1, while a peek at 210 gets the 40 zeros left before 250.
    EXPECT_EQ(chain.peekAt(buf, 10, 95), -1);
    EXPECT_EQ(chain.peekAt(buf, 30, 190), -1);
    EXPECT_EQ(chain.peekAt(buf, 64, 210), 40);
    EXPECT_EQ(Bytes(buf, buf + 40), Bytes(40, 0));
    EXPECT_EQ(chain.peekAt(buf, 5, 3), 5);
    EXPECT_EQ(Bytes(buf, buf + 5), Bytes(content.begin() + 3, content.begin() + 8));
    EXPECT_EQ(chain.peekAt(buf, 5, 250), 0);
    // None of the peeks moved the cursor from 10.
    EXPECT_EQ(chain.tell(), 10u);
}

TEST_F(ImageChainTest, SeekPlacesThePieceStream)
{
    EXPECT_EQ(chain.seek(250, SeekSet), 250u);
    EXPECT_EQ(chain.seek(251, SeekSet), kInvalidPosition);
    EXPECT_EQ(chain.seek(-1, SeekSet), kInvalidPosition);
    // 250 - 200 = 50 falls in the file piece, so the file stream itself is placed at 50.
    EXPECT_EQ(chain.seek(-200, SeekEnd), 50u);
    EXPECT_EQ(file->tell(), 50u);
    EXPECT_EQ(chain.seek(5, SeekCur), 55u);
    EXPECT_EQ(chain.seek(0, 9), kInvalidPosition);
    EXPECT_EQ(chain.getError(), 0); // a chain keeps no code
    // A bad whence and setError(4) both leave the chain's code at 0, and the cursor stays at 55.
    EXPECT_EQ(chain.setError(4), 0);
    EXPECT_EQ(chain.tell(), 55u);
}

TEST_F(ImageChainTest, CopyToStopsAtTheErrorPiece)
{
    RecordingOutput out;
    ASSERT_EQ(chain.seek(90, SeekSet), 90u);
    // A copy from 90 to 110 reaches the error piece and fails.
    EXPECT_FALSE(chain.copyTo(&out, 20));
    ASSERT_EQ(chain.seek(40, SeekSet), 40u);
    RecordingOutput good;
    // A copy from 40 to 100 stays inside the file piece and ends at the piece edge.
    ASSERT_TRUE(chain.copyTo(&good, 60));
    EXPECT_EQ(good.data, Bytes(content.begin() + 40, content.begin() + 100));
    EXPECT_EQ(chain.tell(), 100u);
    ASSERT_EQ(chain.seek(200, SeekSet), 200u);
    RecordingOutput zeros;
    ASSERT_TRUE(chain.copyTo(&zeros, 50));
    EXPECT_EQ(zeros.data, Bytes(50, 0));
    // Bytes 200 to 249 copy as zeros, and at 250 even a 1-byte copy fails.
    EXPECT_FALSE(chain.copyTo(&zeros, 1));
}

TEST(StreamChain, EmptyChainFails)
{
    // With no pieces the chain reports ErrorNoMemory. A zero-length append is refused too and the
    // code stays.
    StreamChain chain;
    uint8_t b;
    RecordingOutput out;
    EXPECT_EQ(chain.getError(), ErrorNoMemory);
    EXPECT_EQ(chain.seek(0, SeekSet), kInvalidPosition);
    EXPECT_EQ(chain.read(&b, 1), -1);
    EXPECT_EQ(chain.peekAt(&b, 1, 0), -1);
    EXPECT_EQ(chain.write(&b, 1), -1);
    EXPECT_FALSE(chain.copyTo(&out, 0));
    EXPECT_FALSE(chain.append(&chain.zeroFiller, 0, 0));
    EXPECT_EQ(chain.size(), 0u);
    EXPECT_EQ(chain.getError(), ErrorNoMemory);
}

// Many memory pieces (some over the same block, out of order): every read
// and peek must match the concatenation.
TEST(StreamChain, ManyPiecesMatchTheConcatenation)
{
    Bytes block = pattern(1000);
    MemoryStream mem(block.data(), 1000);
    StreamChain chain;
    Bytes expected;
    // These are start and length pairs into one 1000-byte block, overlapping and out of order,
    // including single bytes at 500 and 999. The total is 1 + 100 + 1 + 250 + 7 + 700 + 3 = 1062.
    const uint64_t parts[][2] = {{500, 1}, {0, 100}, {999, 1}, {100, 250}, {10, 7}, {300, 700}, {0, 3}};
    for (const auto& p : parts) {
        ASSERT_TRUE(chain.append(&mem, p[0], p[1]));
        expected.insert(expected.end(), block.begin() + p[0], block.begin() + p[0] + p[1]);
    }
    ASSERT_EQ(chain.size(), expected.size());
    // Every 13th offset is tried, up to and including the end. Each expects min(len, 1062 - at)
    // bytes; at 1053 with len 99 that is 9. readAt then leaves the cursor at at + expect, which
    // peekAt never does.
    for (uint32_t at = 0; at <= expected.size(); at += 13) {
        for (uint32_t len : {1u, 6u, 99u, 800u}) {
            Bytes got(len);
            uint32_t expect = std::min<uint32_t>(len, uint32_t(expected.size()) - at);
            ASSERT_EQ(chain.peekAt(got.data(), len, at), int32_t(expect)) << at << " " << len;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + expect, expected.begin() + at));
            ASSERT_EQ(chain.readAt(got.data(), len, at), int32_t(expect)) << at << " " << len;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + expect, expected.begin() + at));
            ASSERT_EQ(chain.tell(), at + expect);
        }
    }
    // Reads that follow each other across every piece edge.
    ASSERT_EQ(chain.seek(0, SeekSet), 0u);
    Bytes all;
    uint8_t buf[5];
    // Consecutive 5-byte reads cross every piece edge. The loop ends at the first read that
    // returns 0 or -1.
    for (int32_t n; (n = chain.read(buf, 5)) > 0;)
        all.insert(all.end(), buf, buf + n);
    EXPECT_EQ(all, expected);
}

TEST(StreamChain, WritesGoIntoThePieceStreams)
{
    Bytes a(10, 0), b(10, 0);
    MemoryStream ma(a.data(), 10), mb(b.data(), 10);
    StreamChain chain;
    chain.errorFiller.size_ = 5;
    // ma's bytes 5 to 9 are chain 0 to 4, mb's 0 to 9 are chain 5 to 14, and the error filler is
    // chain 15 to 19.
    ASSERT_TRUE(chain.append(&ma, 5, 5));
    ASSERT_TRUE(chain.append(&mb, 0, 10));
    ASSERT_TRUE(chain.append(&chain.errorFiller, 0, 5));

    const Bytes data = pattern(12);
    // 12 bytes at chain offset 2 put 3 bytes into a[7..9] and 9 into b[0..8], and the cursor ends
    // at 14.
    ASSERT_EQ(chain.writeAt(data.data(), 12, 2), 12);
    EXPECT_EQ(Bytes(a.begin() + 7, a.end()), Bytes(data.begin(), data.begin() + 3));
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 9), Bytes(data.begin() + 3, data.end()));
    EXPECT_EQ(chain.tell(), 14u);
    // From 14, one byte would fit in mb but the rest falls in the error filler, so the whole write
    // returns -1.
    EXPECT_EQ(chain.write(data.data(), 3), -1); // into the error filler

    uint8_t mark = 0x5A;
    // Chain offset 0 is a[5]. Offset 16 lies in the error filler, so that poke fails.
    EXPECT_EQ(chain.pokeAt(&mark, 1, 0), 1);
    EXPECT_EQ(a[5], 0x5A);
    EXPECT_EQ(chain.pokeAt(&mark, 1, 16), -1);

    // A read-only chain refuses write and pokeAt but still reads through its piece, here the byte
    // poked via the other chain.
    CStreamChainReadOnly<1, IStream> readOnly;
    ASSERT_TRUE(readOnly.append(&ma, 0, 10));
    EXPECT_EQ(readOnly.write(&mark, 1), -1);
    EXPECT_EQ(readOnly.pokeAt(&mark, 1, 0), -1);
    uint8_t got;
    EXPECT_EQ(readOnly.readAt(&got, 1, 5), 1);
    EXPECT_EQ(got, 0x5A);
}

} // namespace
