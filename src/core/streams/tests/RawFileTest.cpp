// The raw file stream: opening, error codes, writes through the bounce
// blocks, the size limit, copyTo and setSize.

#include "streams/CGenericRawFile.h"
#include "streams/GenericMemoryStream.h"

#include <gtest/gtest.h>

#include <memory>

#include "streams/tests/StreamTestSupport.h"

using namespace streams;
using namespace streamtest;

namespace {

// The largest uint64_t serves as the default size limit of open.
constexpr uint64_t kUnlimited = ~uint64_t(0);

class RawFileTest : public ::testing::Test {
protected:
    // Every test opens through this helper. The size limit is the first constructor argument, and
    // the path and mode go in a FileSpec.
    std::unique_ptr<RawFile> open(const std::wstring& path, int32_t mode, uint64_t maxSize = kUnlimited)
    {
        FileSpec fileSpec{path.c_str(), mode};
        return std::make_unique<RawFile>(maxSize, &fileSpec);
    }

    // Each test gets a fresh directory that is removed with its contents afterwards.
    TempDir dir;
};

TEST_F(RawFileTest, MissingFileLeavesError7AndFailsEverything)
{
    const std::wstring path = dir.file(L"missing.bin");
    // Both open modes fail on a missing file. The read-write mode creates nothing, as the entry
    // count of 0 shows.
    for (int32_t mode : {FileSpec::OpenReadOnly, FileSpec::OpenReadWrite}) {
        auto f = open(path, mode);
        EXPECT_EQ(f->getError(), ErrorNoHandle);
        uint8_t buf[16] = {};
        MemoryStream sink(16);
        EXPECT_EQ(f->read(buf, 16), -1);
        EXPECT_EQ(f->write(buf, 16), -1);
        EXPECT_EQ(f->seek(0, SeekSet), kInvalidPosition);
        EXPECT_EQ(f->readAt(buf, 1, 0), -1);
        // Even a 0-byte copyTo fails without a handle. The code stays ErrorNoHandle after all the
        // later failures.
        EXPECT_FALSE(f->copyTo(&sink, 0));
        EXPECT_FALSE(f->setSize(0));
        EXPECT_EQ(f->getError(), ErrorNoHandle);
    }
    EXPECT_EQ(dir.entryCount(), 0u);
}

TEST_F(RawFileTest, BadPathsLeaveError7AndNoFile)
{
    // The bad paths are an empty path, a 300-character name, and a name under a directory that
    // does not exist. Each is tried in all four numeric modes.
    for (const std::wstring& path : {std::wstring(), dir.file(std::wstring(300, L'n')), dir.file(L"nodir") + L"/x"}) {
        for (int32_t mode : {1, 2, 3, 0}) {
            auto f = open(path, mode);
            EXPECT_EQ(f->getError(), ErrorNoHandle) << mode;
        }
    }
    EXPECT_EQ(dir.entryCount(), 0u);
}

TEST_F(RawFileTest, ReadOnlyAttributeRefusesWritableModes)
{
    const std::wstring path = dir.file(L"attr.bin");
    writeBytes(path, pattern(100));
    // With the read-only attribute set, all three writable modes fail, CreateAlways included. The
    // file keeps its 100 bytes.
    ASSERT_TRUE(fileio::setFileAttributes(path.c_str(), fileio::AttrReadOnly));
    for (int32_t mode : {FileSpec::CreateAlways, FileSpec::CreateNew, FileSpec::OpenReadWrite})
        EXPECT_EQ(open(path, mode)->getError(), ErrorNoHandle) << mode;
    EXPECT_EQ(open(path, FileSpec::OpenReadOnly)->getError(), 0);
    EXPECT_EQ(readBytes(path), pattern(100));
    EXPECT_EQ(dir.entryCount(), 1u);
}

TEST_F(RawFileTest, OpensExistingFileAtZeroWithItsSize)
{
    const std::wstring path = dir.file(L"in.bin");
    writeBytes(path, pattern(1000));
    auto f = open(path, FileSpec::OpenReadOnly);
    ASSERT_EQ(f->getError(), 0);
    EXPECT_EQ(f->streamType(), 1);
    // fileName is empty even though the file was opened by path.
    EXPECT_STREQ(f->fileName(), L"");
    EXPECT_EQ(f->size(), 1000u);
    EXPECT_EQ(f->tell(), 0u);
    EXPECT_TRUE(f->readOnly);
    EXPECT_FALSE(f->created);

    Bytes buf(2000);
    // Of the 1000 bytes, a 600-byte read gets 600, the next gets the last 400, and a third gets 0.
    EXPECT_EQ(f->read(buf.data(), 600), 600);
    EXPECT_EQ(f->read(buf.data() + 600, 600), 400); // short at the end
    EXPECT_EQ(f->read(buf.data(), 10), 0);
    buf.resize(1000);
    EXPECT_EQ(buf, pattern(1000));
    EXPECT_EQ(f->tell(), 1000u);
}

TEST_F(RawFileTest, ReadOnlyFileRefusesWritesAndSeeksPastTheEnd)
{
    const std::wstring path = dir.file(L"ro.bin");
    writeBytes(path, pattern(100));
    {
        auto f = open(path, FileSpec::OpenReadOnly);
        // On a read-only file a seek past the size fails and sets ErrorRead, unlike the filler and
        // memory streams. Each case opens afresh because the codes are sticky.
        EXPECT_EQ(f->seek(100, SeekSet), 100u);
        EXPECT_EQ(f->seek(101, SeekSet), kInvalidPosition);
        EXPECT_EQ(f->getError(), ErrorRead);
    }
    {
        auto f = open(path, FileSpec::OpenReadOnly);
        uint8_t b = 0;
        // Writing to a read-only file returns -1 and sets ErrorWrite, and setSize fails with the
        // same code.
        EXPECT_EQ(f->write(&b, 1), -1);
        EXPECT_EQ(f->getError(), ErrorWrite);
    }
    {
        auto f = open(path, FileSpec::OpenReadOnly);
        EXPECT_FALSE(f->setSize(10));
        EXPECT_EQ(f->getError(), ErrorWrite);
    }
    EXPECT_EQ(readBytes(path), pattern(100));
}

TEST_F(RawFileTest, WritesOfAllSizesArriveWhole)
{
    // Small writes use the stack block; a large one creates the 64 KiB
    // block, which later small writes then use too.
    const std::wstring path = dir.file(L"out.bin");
    Bytes expected;
    {
        auto f = open(path, FileSpec::CreateAlways);
        ASSERT_EQ(f->getError(), 0);
        EXPECT_TRUE(f->created);
        // The lengths sit on both sides of 4096 and 65536, and one is 200000. Each chunk is seeded
        // with its own length so a misplaced chunk shows. Size and tell follow the running total.
        for (uint32_t len : {1u, 4096u, 4097u, 200000u, 3u, 65536u, 65537u}) {
            Bytes chunk = pattern(len, uint8_t(len));
            ASSERT_EQ(f->write(chunk.data(), len), int32_t(len));
            expected.insert(expected.end(), chunk.begin(), chunk.end());
            EXPECT_EQ(f->size(), expected.size());
            EXPECT_EQ(f->tell(), expected.size());
        }
    }
    // The block has already closed the file before its bytes are read back.
    EXPECT_EQ(readBytes(path), expected);
}

TEST_F(RawFileTest, CreateReplacesAndCreateNewRefuses)
{
    const std::wstring path = dir.file(L"x.bin");
    writeBytes(path, pattern(50));
    {
        // CreateNew on an existing file fails and leaves its 50 bytes, while CreateAlways empties
        // it.
        auto f = open(path, FileSpec::CreateNew);
        EXPECT_EQ(f->getError(), ErrorNoHandle);
    }
    EXPECT_EQ(readBytes(path), pattern(50));
    {
        auto f = open(path, FileSpec::CreateAlways);
        EXPECT_EQ(f->getError(), 0);
        EXPECT_EQ(f->size(), 0u);
    }
    EXPECT_TRUE(readBytes(path).empty());
}

TEST_F(RawFileTest, SizeLimitRefusesWritesThatEndBeyondIt)
{
    const std::wstring path = dir.file(L"log.bin");
    auto f = open(path, FileSpec::CreateAlways, 0xFFFFFFFFu);
    ASSERT_EQ(f->getError(), 0);
    uint8_t data[32] = {1, 2, 3};
    // Under a limit of 0xFFFFFFFF, seeking to 0xFFFFFFF0 is allowed. A 32-byte write there would
    // end at 0x100000010, so it is refused.
    ASSERT_EQ(f->seek(0xFFFFFFF0LL, SeekSet), 0xFFFFFFF0u);
    EXPECT_EQ(f->write(data, 32), -1);
    EXPECT_EQ(f->getError(), 0); // a refusal, not an error
    // 0x100000000 is one past the limit, so even seeking there is refused.
    EXPECT_EQ(f->seek(0x100000000LL, SeekSet), kInvalidPosition);
    ASSERT_EQ(f->seek(0, SeekSet), 0u);
    EXPECT_EQ(f->write(data, 32), 32);
    // Closing before the read-back shows that only the 32 bytes at 0 were written, and the refused
    // write did not extend the file.
    f.reset();
    EXPECT_EQ(readBytes(path).size(), 32u);
}

TEST_F(RawFileTest, SeekRules)
{
    const std::wstring path = dir.file(L"s.bin");
    writeBytes(path, pattern(100));
    auto f = open(path, FileSpec::OpenReadWrite);
    // From the size of 100: 100 - 10 = 90, then +5 = 95. Moving back 200 is refused and the cursor
    // stays at 95.
    EXPECT_EQ(f->seek(-10, SeekEnd), 90u);
    EXPECT_EQ(f->seek(5, SeekCur), 95u);
    EXPECT_EQ(f->seek(-200, SeekCur), kInvalidPosition);
    EXPECT_EQ(f->tell(), 95u);
    EXPECT_EQ(f->seek(150, SeekSet), 150u); // writable: past the end is allowed
    uint8_t b = 9;
    // A write at 150 grows the file to 151 bytes, and bytes 100 to 149 read back as zeros.
    EXPECT_EQ(f->write(&b, 1), 1);
    EXPECT_EQ(f->size(), 151u);
    EXPECT_EQ(f->getError(), 0);
    // A bad whence sets ErrorWhence, and after that even a valid seek fails.
    EXPECT_EQ(f->seek(0, 3), kInvalidPosition);
    EXPECT_EQ(f->getError(), ErrorWhence);
    EXPECT_EQ(f->seek(0, SeekSet), kInvalidPosition); // sticky
    f.reset();
    Bytes expected = pattern(100);
    expected.resize(150, 0);
    expected.push_back(9);
    EXPECT_EQ(readBytes(path), expected);
}

TEST_F(RawFileTest, PeekAtLeavesThePositionAndPokeAtIsUnsupported)
{
    const std::wstring path = dir.file(L"p.bin");
    writeBytes(path, pattern(100));
    auto f = open(path, FileSpec::OpenReadOnly);
    ASSERT_EQ(f->seek(10, SeekSet), 10u);
    uint8_t buf[8];
    // peekAt reads at 50 while the cursor stays at 10. At 96 only 4 of the 8 bytes remain.
    EXPECT_EQ(f->peekAt(buf, 8, 50), 8);
    EXPECT_EQ(buf[0], pattern(100)[50]);
    EXPECT_EQ(f->tell(), 10u);
    EXPECT_EQ(f->peekAt(buf, 8, 96), 4);
    EXPECT_EQ(f->pokeAt(buf, 1, 0), -1);
    uint8_t next;
    // The next read continues from 10, so the peeks did not disturb the cursor.
    EXPECT_EQ(f->read(&next, 1), 1);
    EXPECT_EQ(next, pattern(100)[10]);
}

TEST_F(RawFileTest, CopyToMovesExactlyTheRange)
{
    const std::wstring path = dir.file(L"c.bin");
    const Bytes content = pattern(30000);
    writeBytes(path, content);
    auto f = open(path, FileSpec::OpenReadOnly);
    ASSERT_EQ(f->seek(100, SeekSet), 100u);
    RecordingOutput out;
    // The 20000 bytes from offset 100 arrive exactly, each write to the output is at most 8192
    // bytes, and the cursor ends at 20100.
    ASSERT_TRUE(f->copyTo(&out, 20000));
    EXPECT_EQ(out.data, Bytes(content.begin() + 100, content.begin() + 20100));
    for (uint32_t call : out.calls)
        EXPECT_LE(call, 8192u);
    EXPECT_EQ(f->tell(), 20100u);

    EXPECT_FALSE(f->copyTo(&out, 10000)); // beyond the end
    EXPECT_FALSE(f->copyTo(&out, -1));
    // The failed copies leave the cursor at 20100.
    EXPECT_EQ(f->tell(), 20100u);

    RecordingOutput shortWriter;
    shortWriter.limit = 100;
    // A writer that takes at most 100 bytes per call makes a 500-byte copy fail.
    EXPECT_FALSE(f->copyTo(&shortWriter, 500));
}

TEST_F(RawFileTest, SetSizeTruncatesOrExtendsAndMovesToTheEnd)
{
    const std::wstring path = dir.file(L"z.bin");
    writeBytes(path, pattern(100));
    {
        auto f = open(path, FileSpec::OpenReadWrite);
        // setSize(40) truncates and puts the cursor at the new end. setSize(64) extends with
        // zeros, so the write at 64 gives a 65-byte file.
        ASSERT_TRUE(f->setSize(40));
        EXPECT_EQ(f->size(), 40u);
        EXPECT_EQ(f->tell(), 40u);
        ASSERT_TRUE(f->setSize(64));
        EXPECT_EQ(f->tell(), 64u);
        uint8_t b = 0xEE;
        EXPECT_EQ(f->write(&b, 1), 1);
    }
    Bytes expected = pattern(40);
    expected.resize(64, 0);
    expected.push_back(0xEE);
    EXPECT_EQ(readBytes(path), expected);
}

} // namespace
