// The window-buffered file stream: opening, error codes, the window rules
// (fill, flush, zero extension, reads and writes across window edges),
// the broken state, copyTo, peekAt and the extra operations; checked against
// a plain byte-vector model over many random operations.

#include "streams/GenericBufferedStream.h"
#include "streams/GenericMemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "streams/tests/StreamTestSupport.h"

using namespace streams;
using namespace streamtest;

namespace {

// Exposes the window state and lets a test make the file refuse writes.
class Probe : public BufferedFile {
public:
    using BufferedFile::BufferedFile;
    // Read-only access to the base class's protected window fields, so tests can check where the
    // window sits, how long it is and whether it holds bytes not yet written to the file.
    bool isBroken() const { return broken; }
    bool isDirty() const { return dirty; }
    uint64_t start() const { return windowStart; }
    uint32_t length() const { return windowLen; }
    // Swaps the handle for a read-only one of the same file.
    void makeWritesFail(const std::wstring& path)
    {
        // Closing the writable handle and reopening the same path read-only keeps reads working
        // but makes every later write through the handle fail; FailedFlushBreaksTheStream uses
        // this to force a flush to fail.
        fileio::closeFile(handle);
        handle = fileio::openFile(path.c_str(), FileSpec::OpenReadOnly);
    }
};

class BufferedFileTest : public ::testing::Test {
protected:
    // The window storage is a fixture member, so it outlives the returned stream. It is filled
    // with 0xCC first, so any byte the stream hands back without having loaded it differs from the
    // pattern and zero data the tests expect.
    std::unique_ptr<Probe> open(const std::wstring& path, int32_t mode, uint32_t capacity = 4096)
    {
        window.assign(capacity, 0xCC);
        BufferSpec buf{window.data(), capacity};
        FileSpec fileSpec{path.c_str(), mode};
        return std::make_unique<Probe>(&buf, 0, 0, &fileSpec);
    }
    // Writes content to a new file in the temporary folder and returns its path, ready for open.
    std::wstring fileWith(const Bytes& content, const wchar_t* name = L"f.bin")
    {
        std::wstring path = dir.file(name);
        writeBytes(path, content);
        return path;
    }

    TempDir dir;
    Bytes window;
};

// A missing file opened read-only leaves error 7 and the broken state. After that, every transfer,
// seek, peek, copy and flush fails, and no file is created.
TEST_F(BufferedFileTest, MissingFileLeavesError7AndFailsEverything)
{
    auto s = open(dir.file(L"missing.bin"), FileSpec::OpenReadOnly);
    EXPECT_EQ(s->getError(), ErrorNoHandle);
    EXPECT_TRUE(s->isBroken());
    uint8_t buf[8] = {};
    RecordingOutput out;
    EXPECT_EQ(s->read(buf, 8), -1);
    EXPECT_EQ(s->write(buf, 8), -1);
    EXPECT_EQ(s->seek(0, SeekSet), kInvalidPosition);
    EXPECT_EQ(s->peekAt(buf, 8, 0), -1);
    EXPECT_FALSE(s->copyTo(&out, 0));
    EXPECT_FALSE(s->flush());
    EXPECT_EQ(dir.entryCount(), 0u);
}

TEST_F(BufferedFileTest, BadPathsLeaveError7AndNoFile)
{
    // There are three bad paths: empty, a 300-character name, and a file inside a folder that does
    // not exist. Each one gives error 7 in each of modes 1, 2, 3 and 0, and none of them leaves an
    // entry behind.
    for (const std::wstring& path : {std::wstring(), dir.file(std::wstring(300, L'n')), dir.file(L"nodir") + L"/x"}) {
        for (int32_t mode : {1, 2, 3, 0})
            EXPECT_EQ(open(path, mode)->getError(), ErrorNoHandle) << mode;
    }
    EXPECT_EQ(dir.entryCount(), 0u);
}

TEST_F(BufferedFileTest, ReadOnlyAttributeRefusesWritableModes)
{
    // With the read-only attribute set, the three writable modes are refused with error 7, while
    // OpenReadOnly opens with no error; the contents stay as written.
    const std::wstring path = fileWith(pattern(100));
    ASSERT_TRUE(fileio::setFileAttributes(path.c_str(), fileio::AttrReadOnly));
    for (int32_t mode : {FileSpec::CreateAlways, FileSpec::CreateNew, FileSpec::OpenReadWrite})
        EXPECT_EQ(open(path, mode)->getError(), ErrorNoHandle) << mode;
    EXPECT_EQ(open(path, FileSpec::OpenReadOnly)->getError(), 0);
    EXPECT_EQ(readBytes(path), pattern(100));
    EXPECT_EQ(dir.entryCount(), 1u);
}

// A window with a null pointer and zero capacity makes construction fail: the error code is
// non-zero and reads return -1.
TEST_F(BufferedFileTest, MissingWindowFailsTheOpen)
{
    const std::wstring path = fileWith(pattern(10));
    FileSpec fileSpec{path.c_str(), FileSpec::OpenReadOnly};
    BufferSpec none{nullptr, 0};
    Probe s(&none, 0, 0, &fileSpec);
    EXPECT_NE(s.getError(), 0);
    uint8_t b;
    EXPECT_EQ(s.read(&b, 1), -1);
}

// Reaching the end is not an error. The first read returns the 100 available bytes of the 4096
// asked for, the next returns 0, and the error code stays 0.
TEST_F(BufferedFileTest, ReadOfSmallFileReturnsItsLengthThenZero)
{
    auto s = open(fileWith(pattern(100)), FileSpec::OpenReadOnly);
    ASSERT_EQ(s->getError(), 0);
    EXPECT_EQ(s->streamType(), 1);
    EXPECT_EQ(s->size(), 100u);
    Bytes buf(4096);
    EXPECT_EQ(s->read(buf.data(), 4096), 100);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 100), pattern(100));
    EXPECT_EQ(s->read(buf.data(), 4096), 0);
    EXPECT_EQ(s->tell(), 100u);
    EXPECT_EQ(s->getError(), 0);
}

// Seeking to exactly the size (100) is allowed, but 101 is refused with ErrorRead. Each refused
// write-type operation below gets a fresh stream because setError keeps the first non-zero code;
// this way each ErrorWrite comes from that operation itself.
TEST_F(BufferedFileTest, ReadOnlyStreamRefusesSeekPastEndAndWrites)
{
    const std::wstring path = fileWith(pattern(100));
    {
        auto s = open(path, FileSpec::OpenReadOnly);
        EXPECT_EQ(s->seek(100, SeekSet), 100u);
        EXPECT_EQ(s->seek(101, SeekSet), kInvalidPosition);
        EXPECT_EQ(s->getError(), ErrorRead);
    }
    for (int op = 0; op < 3; ++op) {
        auto s = open(path, FileSpec::OpenReadOnly);
        uint8_t b = 1;
        bool refused = op == 0 ? s->write(&b, 1) == -1 : op == 1 ? !s->setSize(10) : !s->fillZeros(0, 10);
        EXPECT_TRUE(refused) << op;
        EXPECT_EQ(s->getError(), ErrorWrite) << op;
    }
    EXPECT_EQ(readBytes(path), pattern(100));
}

TEST_F(BufferedFileTest, BadWhenceSetsError4)
{
    auto s = open(fileWith(pattern(100)), FileSpec::OpenReadWrite);
    // A whence of 3 fails with ErrorWhence and leaves the stream unusable: even a valid seek
    // afterwards returns kInvalidPosition.
    EXPECT_EQ(s->seek(0, 3), kInvalidPosition);
    EXPECT_EQ(s->getError(), ErrorWhence);
    uint8_t b;
    EXPECT_EQ(s->read(&b, 1), -1);
    EXPECT_EQ(s->seek(0, SeekSet), kInvalidPosition);
}

TEST_F(BufferedFileTest, SeekPastEndThenFlushExtendsWithZeros)
{
    // An extra of 10 keeps the target inside the first 4096-byte window; 5000 and 20000 move past
    // it. size() grows at the seek itself, and the flush writes the gap as zeros, so the file
    // becomes 100 + extra bytes.
    for (uint32_t extra : {10u, 5000u, 20000u}) { // inside and beyond the window
        const std::wstring path = fileWith(pattern(100));
        {
            auto s = open(path, FileSpec::OpenReadWrite);
            ASSERT_EQ(s->seek(int64_t(100 + extra), SeekSet), 100 + extra);
            EXPECT_EQ(s->size(), 100 + extra);
            ASSERT_TRUE(s->flush());
        }
        Bytes expected = pattern(100);
        expected.resize(100 + extra, 0);
        EXPECT_EQ(readBytes(path), expected) << extra;
    }
}

// -1 from the start and -101 from the end (100 - 101 = -1) both target before byte 0. They are
// refused without breaking the stream or changing its size.
TEST_F(BufferedFileTest, NegativeTargetIsRefusedWithoutTouchingTheFile)
{
    const std::wstring path = fileWith(pattern(100));
    {
        auto s = open(path, FileSpec::OpenReadWrite);
        EXPECT_EQ(s->seek(-1, SeekSet), kInvalidPosition);
        EXPECT_EQ(s->seek(-101, SeekEnd), kInvalidPosition);
        EXPECT_FALSE(s->isBroken());
        EXPECT_EQ(s->size(), 100u);
    }
    EXPECT_EQ(readBytes(path), pattern(100));
}

TEST_F(BufferedFileTest, ReadAtAcrossWindowEdgeEqualsTwoReads)
{
    const Bytes content = pattern(20000);
    const std::wstring path = fileWith(content);
    // Each 32-byte read crosses or touches a 4096 boundary. For example, 4080 + 32 = 4112 crosses
    // 4096 by 16 bytes, 4064 + 32 ends exactly on it, and 8180 and 12270 cross 8192 and 12288.
    for (int64_t offset : {4064, 4080, 4095, 4096 - 31, 8180, 12270}) {
        auto whole = open(path, FileSpec::OpenReadOnly);
        uint8_t a[32];
        ASSERT_EQ(whole->readAt(a, 32, offset), 32) << offset;

        auto split = open(path, FileSpec::OpenReadOnly);
        uint8_t b[32];
        ASSERT_EQ(split->seek(offset, SeekSet), uint64_t(offset));
        ASSERT_EQ(split->read(b, 10), 10);
        ASSERT_EQ(split->read(b + 10, 22), 22);
        EXPECT_EQ(std::memcmp(a, b, 32), 0) << offset;
        EXPECT_EQ(std::memcmp(a, content.data() + offset, 32), 0) << offset;
        EXPECT_EQ(whole->tell(), uint64_t(offset + 32));
    }
}

// The second write at 200 lies past the 100-byte end, so the size becomes 210 with a zero gap.
// Because nothing is flushed, destruction leaves the file exactly as it was.
TEST_F(BufferedFileTest, UnflushedWindowIsDiscardedOnDestruction)
{
    const std::wstring path = fileWith(pattern(100));
    {
        auto s = open(path, FileSpec::OpenReadWrite);
        uint8_t data[10] = {0xFF, 0xFF};
        ASSERT_EQ(s->writeAt(data, 10, 20), 10);
        ASSERT_EQ(s->writeAt(data, 10, 200), 10);
        EXPECT_TRUE(s->isDirty());
        EXPECT_EQ(s->size(), 210u);
    }
    EXPECT_EQ(readBytes(path), pattern(100));
}

// The write at 0 makes the window dirty. Seeking to 9000 writes it back and reloads the window
// there; its length is 1000 because the file ends at 10000.
TEST_F(BufferedFileTest, WindowIsWrittenBackWhenLeft)
{
    const std::wstring path = fileWith(pattern(10000));
    {
        auto s = open(path, FileSpec::OpenReadWrite);
        uint8_t data[4] = {1, 2, 3, 4};
        ASSERT_EQ(s->writeAt(data, 4, 0), 4);
        ASSERT_EQ(s->seek(9000, SeekSet), 9000u); // leaves the window: written back
        EXPECT_FALSE(s->isDirty());
        EXPECT_EQ(s->start(), 9000u);
        EXPECT_EQ(s->length(), 1000u);
    }
    Bytes expected = pattern(10000);
    // The four written bytes 1, 2, 3, 4 replace the start of the expected contents.
    std::copy_n("\x01\x02\x03\x04", 4, expected.begin());
    EXPECT_EQ(readBytes(path), expected);
}

// The mark sits unflushed in the window at 5000. One peekAt from 2000 to 8000 covers bytes before,
// inside and after the window and must see the mark. Peeks clipped at the end return 50 and then
// 0, a negative offset returns -1, and none of them moves the position from 5003. The test expects
// pokeAt to return -1 on this stream.
TEST_F(BufferedFileTest, PeekAtSeesUnwrittenDataAndKeepsPosition)
{
    const Bytes content = pattern(10000);
    const std::wstring path = fileWith(content);
    auto s = open(path, FileSpec::OpenReadWrite);
    ASSERT_EQ(s->seek(5000, SeekSet), 5000u);
    uint8_t mark[3] = {0xA1, 0xA2, 0xA3};
    ASSERT_EQ(s->write(mark, 3), 3);

    Bytes expected = content;
    std::copy_n(mark, 3, expected.begin() + 5000);
    Bytes got(6000);
    // Before, inside and after the window in one call.
    ASSERT_EQ(s->peekAt(got.data(), 6000, 2000), 6000);
    EXPECT_EQ(got, Bytes(expected.begin() + 2000, expected.begin() + 8000));
    EXPECT_EQ(s->peekAt(got.data(), 100, 9950), 50);
    EXPECT_EQ(s->peekAt(got.data(), 100, 10000), 0);
    EXPECT_EQ(s->peekAt(got.data(), 100, -1), -1);
    EXPECT_EQ(s->tell(), 5003u);
    EXPECT_EQ(s->pokeAt(mark, 3, 0), -1);

    uint8_t next[2];
    ASSERT_EQ(s->read(next, 2), 2);
    EXPECT_EQ(next[0], content[5003]);
}

// The 8 written bytes are still in the window when writes start failing. The flush then fails, the
// stream becomes broken with ErrorWrite, and every later operation fails.
TEST_F(BufferedFileTest, FailedFlushBreaksTheStream)
{
    const std::wstring path = fileWith(pattern(100));
    auto s = open(path, FileSpec::OpenReadWrite);
    uint8_t data[8] = {1};
    ASSERT_EQ(s->write(data, 8), 8);
    s->makeWritesFail(path);
    EXPECT_FALSE(s->flush());
    EXPECT_TRUE(s->isBroken());
    EXPECT_EQ(s->getError(), ErrorWrite);
    RecordingOutput out;
    EXPECT_EQ(s->read(data, 1), -1);
    EXPECT_EQ(s->write(data, 1), -1);
    EXPECT_EQ(s->seek(0, SeekSet), kInvalidPosition);
    EXPECT_EQ(s->peekAt(data, 1, 0), -1);
    EXPECT_FALSE(s->copyTo(&out, 0));
}

// Copying 15000 bytes from 1000 hands the output the rest of the first window (4096 - 1000 =
// 3096), then two full windows, then 15000 - 3096 - 8192 = 3712. After that only 4000 bytes
// remain, so 4001 fails; a negative length fails; and an output with a limit of 10 makes a
// 100-byte copy fail.
TEST_F(BufferedFileTest, CopyToHandsOverWholeWindows)
{
    const Bytes content = pattern(20000);
    auto s = open(fileWith(content), FileSpec::OpenReadOnly);
    ASSERT_EQ(s->seek(1000, SeekSet), 1000u);
    RecordingOutput out;
    ASSERT_TRUE(s->copyTo(&out, 15000));
    EXPECT_EQ(out.data, Bytes(content.begin() + 1000, content.begin() + 16000));
    EXPECT_EQ(out.calls, (std::vector<uint32_t>{3096, 4096, 4096, 3712}));
    EXPECT_EQ(s->tell(), 16000u);

    EXPECT_FALSE(s->copyTo(&out, 4001));
    EXPECT_FALSE(s->copyTo(&out, -1));
    RecordingOutput shortWriter;
    shortWriter.limit = 10;
    EXPECT_FALSE(s->copyTo(&shortWriter, 100));
}

// copyRange(dst, 3000, 1000, 5000) copies file bytes 3000..7999 to offset 1000 of the memory
// stream. A 7000-byte range from 3000 would run past the 9000-byte end, so it is refused.
TEST_F(BufferedFileTest, CopyRangeToAnotherStream)
{
    const Bytes content = pattern(9000);
    auto s = open(fileWith(content), FileSpec::OpenReadOnly);
    MemoryStream dst(6000);
    ASSERT_TRUE(s->copyRange(&dst, 3000, 1000, 5000));
    Bytes got(5000);
    ASSERT_EQ(dst.peekAt(got.data(), 5000, 1000), 5000);
    EXPECT_EQ(got, Bytes(content.begin() + 3000, content.begin() + 8000));
    EXPECT_FALSE(s->copyRange(&dst, 3000, 0, 7000));
}

// Random operations against a byte-vector model; the disk must match the
// model after a final flush.
class Model {
public:
    // bytes is the file the stream should show, and pos is where its position should be.
    Bytes bytes;
    uint64_t pos = 0;
    // Grows only, filling with zeros and never shrinking. This mirrors how a write or seek past
    // the end extends the stream.
    void extendTo(uint64_t n)
    {
        if (n > bytes.size())
            bytes.resize(n, 0);
    }
};

// Runs 1500 random operations on the stream and the same ones on the model, comparing position,
// size and error code after each step. At the end it flushes and compares the disk file with the
// model.
void runModelCheck(Probe& s, Model& m, uint32_t capacity, uint32_t seed, const std::wstring& path)
{
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    // Positions near window edges are where faults hide.
    auto somewhere = [&]() -> uint64_t {
        // Targets may go up to two windows past the end. One pick in three is uniform; the others
        // land within ±3 of a window boundary. For example, with capacity 16 and edge 48 the
        // result is 45..51, and results below 0 are clamped to 0.
        uint64_t limit = m.bytes.size() + 2 * capacity;
        if (pick(3) == 0)
            return pick(uint32_t(limit + 1));
        uint64_t edge = uint64_t(pick(uint32_t(limit / capacity + 1))) * capacity;
        int64_t near = int64_t(edge) + int64_t(pick(7)) - 3;
        return near < 0 ? 0 : uint64_t(near);
    };
    auto size = [&]() { return m.bytes.size(); };

    for (int step = 0; step < 1500; ++step) {
        // There are nine operation kinds; writes and reads each take two values, so they come up
        // twice as often.
        uint32_t op = pick(9);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " op " << op << " pos " << m.pos
                                        << " size " << m.bytes.size());
        switch (op) {
        case 0:
        case 1: { // write
            // pick(n) returns 0..n-1. Lengths are usually 0..capacity+1 and, one time in four, up
            // to 3 * capacity - 1, so a single transfer can span several windows.
            uint32_t len = pick(pick(4) == 0 ? 3 * capacity : capacity + 2);
            // Seeding the pattern with the step number makes each write's bytes differ from
            // earlier ones.
            Bytes data = pattern(len, uint8_t(step));
            ASSERT_EQ(s.write(data.data(), len), int32_t(len));
            m.extendTo(m.pos + len);
            std::copy(data.begin(), data.end(), m.bytes.begin() + m.pos);
            m.pos += len;
            break;
        }
        case 2:
        case 3: { // read
            uint32_t len = pick(pick(4) == 0 ? 3 * capacity : capacity + 2);
            Bytes got(len);
            // The expected count is the smaller of len and the bytes left after pos, and 0 when
            // pos is at or past the end.
            uint64_t expect = std::min<uint64_t>(len, size() > m.pos ? size() - m.pos : 0);
            ASSERT_EQ(s.read(got.data(), len), int32_t(expect));
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + expect, m.bytes.begin() + m.pos));
            m.pos += expect;
            break;
        }
        case 4: { // seek, possibly past the end
            uint64_t target = somewhere();
            // A seek past the end grows the stream's size at once, so the model is zero-extended
            // to the target too.
            ASSERT_EQ(s.seek(int64_t(target), SeekSet), target);
            m.extendTo(target);
            m.pos = target;
            break;
        }
        case 5: { // peekAt
            uint64_t at = somewhere();
            uint32_t len = pick(2 * capacity);
            Bytes got(len);
            // A peek at or past the end returns 0; otherwise it returns up to len bytes.
            uint64_t expect = at >= size() ? 0 : std::min<uint64_t>(len, size() - at);
            ASSERT_EQ(s.peekAt(got.data(), len, int64_t(at)), int32_t(expect));
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + expect, m.bytes.begin() + at));
            break;
        }
        case 6: { // copyTo
            // pos never exceeds the model size, so left is never negative. Copying exactly the
            // remainder must succeed.
            uint64_t left = size() - m.pos;
            uint64_t len = left ? pick(uint32_t(std::min<uint64_t>(left, 3 * capacity)) + 1) : 0;
            RecordingOutput out;
            ASSERT_TRUE(s.copyTo(&out, int64_t(len)));
            ASSERT_TRUE(std::equal(out.data.begin(), out.data.end(), m.bytes.begin() + m.pos));
            ASSERT_EQ(out.data.size(), len);
            m.pos += len;
            break;
        }
        case 7: { // fillZeros or setSize
            // fillZeros zeroes and extends, then leaves the position after the zeros. setSize
            // truncates or zero-extends and leaves the position at the new size.
            if (pick(2)) {
                uint64_t at = somewhere();
                uint32_t len = pick(2 * capacity);
                ASSERT_TRUE(s.fillZeros(at, len));
                m.extendTo(at + len);
                std::fill_n(m.bytes.begin() + at, len, 0);
                m.pos = at + len;
            } else {
                uint64_t n = somewhere();
                ASSERT_TRUE(s.setSize(n));
                m.bytes.resize(n, 0);
                m.pos = n;
            }
            break;
        }
        case 8: { // copyRange inside the file, overlapping either way
            // With an empty file, pick(0) would take a remainder by zero, so the step is skipped.
            if (size() == 0)
                break;
            // The source range stays inside the file. The destination can fall anywhere, including
            // over the source range in either direction or past the end.
            uint64_t src = pick(uint32_t(size()));
            uint64_t len = pick(uint32_t(std::min<uint64_t>(size() - src, 2 * capacity)) + 1);
            uint64_t dst = somewhere();
            ASSERT_TRUE(s.copyRange(&s, src, dst, len));
            // Taking a copy of the source first gives the model move semantics when source and
            // destination overlap.
            Bytes moved(m.bytes.begin() + src, m.bytes.begin() + src + len);
            // A zero-length copy must not extend the file, even when dst lies past the end.
            if (len)
                m.extendTo(dst + len);
            std::copy(moved.begin(), moved.end(), m.bytes.begin() + dst);
            // After copyRange within the same stream, the position ends at the end of the source
            // range that was read.
            m.pos = src + len;
            break;
        }
        }
        ASSERT_EQ(s.tell(), m.pos);
        ASSERT_EQ(s.size(), m.bytes.size());
        ASSERT_EQ(s.getError(), 0);
    }
    // Only after this flush does the disk have to match the model, since unflushed window bytes
    // are not written on destruction.
    ASSERT_TRUE(s.flush());
    EXPECT_EQ(readBytes(path), m.bytes);
}

TEST_F(BufferedFileTest, RandomOperationsMatchAByteModel)
{
    // Capacity 16 forces many window moves and write-backs; 4096 matches the default. Initial
    // sizes run from 3005 to 12005, and each run gets its own random seed (for example 116 for
    // seed 1 and capacity 16).
    for (uint32_t capacity : {16u, 4096u}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            Model m;
            m.bytes = pattern(seed * 3000 + 5);
            const std::wstring path = fileWith(m.bytes, L"model.bin");
            auto s = open(path, FileSpec::OpenReadWrite, capacity);
            ASSERT_EQ(s->getError(), 0);
            runModelCheck(*s, m, capacity, seed * 100 + capacity, path);
            // An ASSERT inside runModelCheck only returns from the helper, so this check stops the
            // loop after the first failing run.
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace
