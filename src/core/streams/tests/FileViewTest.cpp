// The held-file view: reads at explicit offsets, the ranges it keeps, the
// streams that read through it, and the file it holds when another takes
// its name.

#include "streams/FileView.h"
#include "streams/GenericBufferedStream.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "streams/tests/StreamTestSupport.h"

using namespace streams;
using namespace streamtest;

namespace {

Bytes readThrough(FileView& view, uint32_t len, uint64_t offset)
{
    Bytes out(len);
    const int32_t got = view.readAt(out.data(), len, offset);
    // A failed read (-1) gives an empty result, so a mismatch shows up as a content difference.
    out.resize(got < 0 ? 0 : size_t(got));
    return out;
}

Bytes slice(const Bytes& b, size_t from, size_t n)
{
    // Both ends are clamped to the size, so offsets at or past the end give an empty slice,
    // matching a read there.
    from = std::min(from, b.size());
    return Bytes(b.begin() + from, b.begin() + std::min(b.size(), from + n));
}

TEST(FileView, ReadsAtOffsetsAndKeepsWhatWasReadLast)
{
    TempDir dir;
    const std::wstring path = dir.file(L"f.bin");
    constexpr uint32_t kSize = 200000;
    const Bytes bytes = pattern(kSize);
    writeBytes(path, bytes);
    std::unique_ptr<FileView> view = FileView::open(path.c_str());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->size(), bytes.size());

    constexpr uint32_t kBlock = FileView::kBlock;
    constexpr uint32_t kKept = FileView::kLongestKept;
    // The block the entry window falls in: from the boundary before 30000.
    constexpr uint64_t kEntryBlock = 30000 - 30000 % kBlock;
    struct Case {
        const char* what;
        uint32_t len;
        uint64_t offset;
        // How many file reads this case adds: 0 when a range kept by an earlier case covers it.
        uint64_t newReads; // reads of the file this one adds
    };
    // The cases run in order, and each count depends on what earlier cases left kept. Reads longer
    // than kKept are never kept, so they read the file every time. Reads at or past the end read
    // nothing and return nothing.
    const Case cases[] = {
        {"head", 4096, 0, 1},
        {"head again", 4096, 0, 0},
        {"inside the head", 100, 17, 0},
        {"the next page, read with the head", 4096, 4096 + 64, 0},
        {"to the end of the head's block", 64, kKept - 64, 0},
        {"entry window", 0x3000, 30000, 1},
        {"inside it, to its end", 0x1000, 30000 + 0x2000, 0},
        {"past it, in its block", 0x800, 30000 + 0x3000, 0},
        {"straddling its block's end", 0x10, kEntryBlock + kKept - 8, 1},
        {"as long as kept, off a boundary: itself", kKept, 3 * kBlock + 1, 1},
        {"to its end", 16, 3 * kBlock + 1 + kKept - 16, 0},
        {"longer than kept: every time", kKept + 1, 0, 1},
        {"again", kKept + 1, 0, 1},
        {"the end, short", 4096, kSize - 10, 1},
        {"before it, in the last block", 16, kSize - 100, 0},
        {"past the end", 16, kSize, 0},
        {"far past it", 16, ~uint64_t(0) - 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = view->fileReads();
        // Each case must return the same bytes as the in-memory copy and add exactly newReads file
        // reads.
        EXPECT_EQ(readThrough(*view, c.len, c.offset),
                  slice(bytes, size_t(std::min<uint64_t>(c.offset, bytes.size())), c.len));
        EXPECT_EQ(view->fileReads() - before, c.newReads);
    }
    // The longest ranges are not kept; the oldest of many short ones goes.
    for (uint32_t i = 0; i < FileView::kKeptRanges; ++i)
        readThrough(*view, 64, 50000 + kKept * i);
    const uint64_t before = view->fileReads();
    EXPECT_EQ(readThrough(*view, 64, 50000), slice(bytes, 50000, 64));
    EXPECT_EQ(view->fileReads(), before);
    EXPECT_EQ(readThrough(*view, 4096, 0), slice(bytes, 0, 4096));
    EXPECT_EQ(view->fileReads(), before + 1);
}

TEST(FileView, WithoutAFileEveryReadFails)
{
    TempDir dir;
    // Opening a missing file returns null. A view on a null handle is invalid and fails readAt,
    // and a stream over it reports ErrorNoHandle and fails reads.
    EXPECT_FALSE(FileView::open(dir.file(L"missing").c_str()));
    FileView none(fileio::FileHandle(nullptr));
    EXPECT_FALSE(none.valid());
    uint8_t b[4];
    EXPECT_EQ(none.readAt(b, 4, 0), -1);
    const BufferSpec window{b, sizeof b};
    BufferedFile stream(&window, &none);
    EXPECT_EQ(stream.getError(), ErrorNoHandle);
    EXPECT_EQ(stream.read(b, 4), -1);
}

// Two streams over one view: each keeps its own position and window, and
// neither can write.
TEST(FileView, StreamsOverOneViewNeverMoveEachOther)
{
    TempDir dir;
    const std::wstring path = dir.file(L"f.bin");
    const Bytes bytes = pattern(20000, 3);
    writeBytes(path, bytes);
    std::unique_ptr<FileView> view = FileView::open(path.c_str());
    ASSERT_TRUE(view);
    uint8_t w1[4096], w2[4096];
    const BufferSpec s1{w1, sizeof w1}, s2{w2, sizeof w2};
    BufferedFile a(&s1, view.get());
    BufferedFile b(&s2, view.get());
    ASSERT_EQ(a.getError(), 0);
    ASSERT_EQ(b.getError(), 0);
    EXPECT_EQ(a.size(), bytes.size());
    // Seeking a to 9000 does not move b: b still reads from 0.
    ASSERT_EQ(a.seek(9000, SeekSet), 9000u);
    Bytes got(300);
    ASSERT_EQ(b.read(got.data(), 300), 300);
    EXPECT_EQ(got, slice(bytes, 0, 300));
    ASSERT_EQ(a.read(got.data(), 300), 300);
    EXPECT_EQ(got, slice(bytes, 9000, 300));
    Bytes across(5000);
    // b's peek across 4000..8999 leaves b at 300, so its next read gives 300..599 and tell is 600.
    ASSERT_EQ(b.peekAt(across.data(), 5000, 4000), 5000);
    EXPECT_EQ(across, slice(bytes, 4000, 5000));
    ASSERT_EQ(b.read(got.data(), 300), 300);
    EXPECT_EQ(got, slice(bytes, 300, 300));
    EXPECT_EQ(b.tell(), 600u);
    // Streams over a view refuse writes and seeks past the end; the file stays byte for byte as
    // written.
    EXPECT_EQ(a.write(got.data(), 4), -1);
    EXPECT_EQ(a.seek(int64_t(bytes.size()) + 1, SeekSet), kInvalidPosition);
    EXPECT_EQ(readBytes(path), bytes);
}

// Another file takes the name (or the folder is renamed away and another
// put in its place): the view still reads the file it was made on.
TEST(FileView, ReadsTheHeldFileWhateverItsNameNowNames)
{
    TempDir dir;
    const std::wstring folder = dir.file(L"sub");
    const std::wstring away = dir.file(L"away");
    // The platform's preferred separator is used to build the nested path.
    const wchar_t separator = wchar_t(std::filesystem::path::preferred_separator);
    const std::wstring path = folder + separator + L"f.bin";
    const Bytes held = pattern(9000, 5), decoy = pattern(9000, 99);
    enum class Swap { File, Folder };
    // The two kinds of swap each run on a fresh folder. Both folders are removed at the end of
    // each pass, after the view is released.
    for (Swap swap : {Swap::File, Swap::Folder}) {
        SCOPED_TRACE(swap == Swap::File ? "file replaced" : "folder swapped");
        std::filesystem::create_directories(std::filesystem::path(folder));
        writeBytes(path, held);
        std::unique_ptr<FileView> view = FileView::open(path.c_str());
        ASSERT_TRUE(view);
        // Moved away, not replaced: Wine will not replace a file that is open.
        if (swap == Swap::File) {
            std::filesystem::create_directories(std::filesystem::path(away));
            ASSERT_TRUE(fileio::renameFile(path.c_str(), (away + separator + L"f.bin").c_str(), false));
        } else {
            ASSERT_TRUE(fileio::renameFile(folder.c_str(), away.c_str(), false));
            std::filesystem::create_directories(std::filesystem::path(folder));
        }
        writeBytes(path, decoy);
        // This confirms the path now names the decoy, so a match with held below can only come
        // through the file the view holds.
        ASSERT_EQ(readBytes(path), decoy);
        EXPECT_EQ(readThrough(*view, 9000, 0), held);
        view.reset();
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(folder), ignored);
        std::filesystem::remove_all(std::filesystem::path(away), ignored);
    }
}

} // namespace
