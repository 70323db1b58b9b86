// The file layer: open modes, bad paths, read-only files, file pointer,
// truncation, rename, attributes, temporary directory and time stamps.

#include "os/FileIo.h"

#include <gtest/gtest.h>

#include <string>

#include "streams/tests/StreamTestSupport.h"

using namespace streamtest;
using fileio::UniqueFile;

namespace {

class FileIoTest : public ::testing::Test {
protected:
    // Rewrites a 100-byte pattern file on each call and returns its path.
    std::wstring existing() const
    {
        std::wstring path = dir.file(L"existing.bin");
        writeBytes(path, pattern(100));
        return path;
    }

    // True only when all three bytes were written. The tests use it to tell a writable handle from
    // a read-only one.
    static bool writeSome(fileio::FileHandle h)
    {
        uint32_t done = 0;
        return fileio::writeFile(h, "abc", 3, &done) && done == 3;
    }

    TempDir dir;
};

TEST_F(FileIoTest, OpenModesFollowTheTable)
{
    const std::wstring path = existing();

    { // 1: create or truncate, read and write
        // Mode 1 truncates the existing 100-byte file to 0 and allows writing.
        UniqueFile f(fileio::openFile(path.c_str(), fileio::ModeCreateAlways));
        ASSERT_TRUE(f);
        EXPECT_EQ(fileio::fileSize(f.get()), 0u);
        EXPECT_TRUE(writeSome(f.get()));
    }
    EXPECT_EQ(readBytes(path), (Bytes{'a', 'b', 'c'}));

    { // 2: existing, read only
        UniqueFile f(fileio::openFile(path.c_str(), fileio::ModeOpenReadOnly));
        ASSERT_TRUE(f);
        char buf[8];
        uint32_t done = 0;
        EXPECT_TRUE(fileio::readFile(f.get(), buf, sizeof buf, &done));
        EXPECT_EQ(done, 3u);
        // A handle opened with mode 2 reads the three bytes but refuses to write.
        EXPECT_FALSE(writeSome(f.get()));
    }

    { // 3: create new refuses an existing file and leaves it alone
        UniqueFile f(fileio::openFile(path.c_str(), fileio::ModeCreateNew));
        EXPECT_FALSE(f);
        EXPECT_EQ(readBytes(path), (Bytes{'a', 'b', 'c'}));
    }

    // Any other value: existing file, read and write, no truncation.
    for (int32_t mode : {0, 4, -1, 100}) {
        UniqueFile f(fileio::openFile(path.c_str(), mode));
        ASSERT_TRUE(f) << mode;
        EXPECT_EQ(fileio::fileSize(f.get()), 3u) << mode;
        EXPECT_TRUE(writeSome(f.get())) << mode;
    }
}

TEST_F(FileIoTest, ModesThatNeedAnExistingFileNeverCreateOne)
{
    const std::wstring missing = dir.file(L"missing.bin");
    // Modes 2, 0, 4 and -1 all need the file to exist: on a missing file each returns null and
    // creates nothing. Only mode 3 creates one here.
    for (int32_t mode : {2, 0, 4, -1}) {
        EXPECT_EQ(fileio::openFile(missing.c_str(), mode), nullptr) << mode;
        EXPECT_FALSE(exists(missing)) << mode;
    }
    UniqueFile f(fileio::openFile(missing.c_str(), fileio::ModeCreateNew));
    ASSERT_TRUE(f);
    EXPECT_EQ(fileio::fileSize(f.get()), 0u);
    EXPECT_TRUE(writeSome(f.get()));
}

TEST_F(FileIoTest, BadPathsFailAndLeaveNoFile)
{
    // The paths are a 300-character name, a 40000-character path, and a file in a folder that does
    // not exist. Empty and null paths are checked below, and none of them may leave an entry.
    const std::wstring longName = dir.file(std::wstring(300, L'x') + L".bin");
    const std::wstring longPath = dir.file(std::wstring(40000, L'y'));
    const std::wstring inMissingDir = dir.file(L"no-such-dir") + L"/file.bin";
    for (const std::wstring* path : {&longName, &longPath, &inMissingDir}) {
        for (int32_t mode : {1, 2, 3, 0}) {
            EXPECT_EQ(fileio::openFile(path->c_str(), mode), nullptr) << mode;
        }
    }
    for (int32_t mode : {1, 2, 3, 0}) {
        EXPECT_EQ(fileio::openFile(L"", mode), nullptr) << mode;
        EXPECT_EQ(fileio::openFile(nullptr, mode), nullptr) << mode;
    }
    EXPECT_EQ(dir.entryCount(), 0u);

    // The other calls also fail on empty or null names instead of acting on something.
    EXPECT_FALSE(fileio::deleteFile(L""));
    EXPECT_FALSE(fileio::deleteFile(nullptr));
    EXPECT_FALSE(fileio::renameFile(L"", L"", true));
    EXPECT_EQ(fileio::getFileAttributes(L""), fileio::kInvalidAttributes);
    EXPECT_FALSE(fileio::setFileAttributes(nullptr, fileio::AttrNormal));
}

// A folder cannot be opened as a file in any mode or deleted with deleteFile, and its attributes
// carry AttrDirectory.
TEST_F(FileIoTest, DirectoryIsNotAFile)
{
    const std::wstring sub = dir.file(L"sub");
    std::filesystem::create_directory(std::filesystem::path(sub));
    for (int32_t mode : {1, 2, 3, 0})
        EXPECT_EQ(fileio::openFile(sub.c_str(), mode), nullptr) << mode;
    EXPECT_FALSE(fileio::deleteFile(sub.c_str()));
    uint32_t attributes = fileio::getFileAttributes(sub.c_str());
    ASSERT_NE(attributes, fileio::kInvalidAttributes);
    EXPECT_TRUE(attributes & fileio::AttrDirectory);
}

// A read-only file refuses modes 1 and 0 and refuses deletion, while mode 2 still opens it. Once
// the attribute is cleared, deletion works; a second delete and setting attributes on the gone
// file both fail.
TEST_F(FileIoTest, ReadOnlyFileRefusesWritingTruncationAndDeletion)
{
    const std::wstring path = existing();
    ASSERT_TRUE(fileio::setFileAttributes(path.c_str(), fileio::AttrReadOnly));
    EXPECT_TRUE(fileio::getFileAttributes(path.c_str()) & fileio::AttrReadOnly);

    for (int32_t mode : {1, 0}) {
        UniqueFile f(fileio::openFile(path.c_str(), mode));
        EXPECT_FALSE(f) << mode;
    }
    EXPECT_FALSE(fileio::deleteFile(path.c_str()));
    EXPECT_EQ(readBytes(path), pattern(100));
    {
        UniqueFile f(fileio::openFile(path.c_str(), fileio::ModeOpenReadOnly));
        EXPECT_TRUE(f);
    }

    ASSERT_TRUE(fileio::setFileAttributes(path.c_str(), fileio::AttrNormal));
    EXPECT_FALSE(fileio::getFileAttributes(path.c_str()) & fileio::AttrReadOnly);
    EXPECT_TRUE(fileio::deleteFile(path.c_str()));
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(fileio::deleteFile(path.c_str()));
    EXPECT_FALSE(fileio::setFileAttributes(path.c_str(), fileio::AttrNormal));
}

TEST_F(FileIoTest, FilePointerAndEndOfFile)
{
    const std::wstring path = existing();
    UniqueFile f(fileio::openFile(path.c_str(), fileio::ModeOpenReadWrite));
    ASSERT_TRUE(f);
    fileio::FileHandle h = f.get();

    // setFilePointer returns the new absolute position: from the end of a 100-byte file, -20 gives
    // 80.
    EXPECT_EQ(fileio::setFilePointer(h, 0, fileio::MoveEnd), 100u);
    EXPECT_EQ(fileio::setFilePointer(h, 10, fileio::MoveBegin), 10u);
    EXPECT_EQ(fileio::setFilePointer(h, 5, fileio::MoveCurrent), 15u);
    EXPECT_EQ(fileio::setFilePointer(h, -20, fileio::MoveEnd), 80u);
    // Beyond the end is a valid place; before the start is not.
    EXPECT_EQ(fileio::setFilePointer(h, 0x100000000LL, fileio::MoveBegin), 0x100000000u);
    EXPECT_EQ(fileio::setFilePointer(h, -1, fileio::MoveBegin), fileio::kInvalidPosition);
    // A position of 0xFFFFFFFF comes back as itself, so a 32-bit all-ones value is not taken for
    // the failure value.
    EXPECT_EQ(fileio::setFilePointer(h, 0xFFFFFFFFLL, fileio::MoveBegin), 0xFFFFFFFFu);
    EXPECT_EQ(fileio::setFilePointer(nullptr, 0, fileio::MoveBegin), fileio::kInvalidPosition);
    // Moving the pointer past the end does not change the file size.
    EXPECT_EQ(fileio::fileSize(h), 100u);

    // Truncate, then extend with zeros.
    EXPECT_EQ(fileio::setFilePointer(h, 40, fileio::MoveBegin), 40u);
    EXPECT_TRUE(fileio::setEndOfFile(h));
    EXPECT_EQ(fileio::fileSize(h), 40u);
    EXPECT_EQ(fileio::setFilePointer(h, 60, fileio::MoveBegin), 60u);
    EXPECT_TRUE(fileio::setEndOfFile(h));
    EXPECT_EQ(fileio::fileSize(h), 60u);
    // Closing the handle first makes the truncated and extended contents visible to readBytes.
    f.reset();

    Bytes expected = pattern(40);
    expected.resize(60, 0);
    EXPECT_EQ(readBytes(path), expected);
}

TEST_F(FileIoTest, RenameKeepsOrReplacesTheTarget)
{
    const std::wstring a = dir.file(L"a.bin");
    const std::wstring b = dir.file(L"b.bin");
    const std::wstring c = dir.file(L"c.bin");
    writeBytes(a, pattern(10, 1));
    writeBytes(b, pattern(20, 2));

    // With replace false, an existing target is refused and both files are left untouched. With
    // replace true, it is overwritten.
    EXPECT_FALSE(fileio::renameFile(a.c_str(), b.c_str(), false));
    EXPECT_EQ(readBytes(a), pattern(10, 1));
    EXPECT_EQ(readBytes(b), pattern(20, 2));

    EXPECT_TRUE(fileio::renameFile(a.c_str(), b.c_str(), true));
    EXPECT_FALSE(exists(a));
    EXPECT_EQ(readBytes(b), pattern(10, 1));

    EXPECT_TRUE(fileio::renameFile(b.c_str(), c.c_str(), false));
    EXPECT_FALSE(exists(b));
    EXPECT_EQ(readBytes(c), pattern(10, 1));

    // A missing source fails even with replace true, and the target keeps its contents.
    EXPECT_FALSE(fileio::renameFile(a.c_str(), c.c_str(), true)); // source gone
    EXPECT_EQ(readBytes(c), pattern(10, 1));
}

TEST_F(FileIoTest, NonAsciiNamesRoundTrip)
{
    // The name mixes accented letters, ideographs and a character outside the 16-bit range.
    const std::wstring name = L"\u00e9t\u00e9-\u4e2d\u6587-\U0001F600.bin";
    const std::wstring path = dir.file(name);
    {
        UniqueFile f(fileio::openFile(path.c_str(), fileio::ModeCreateNew));
        ASSERT_TRUE(f);
        EXPECT_TRUE(writeSome(f.get()));
    }
#ifdef _WIN32
    // On Windows the native name is the wide string's own bytes; elsewhere it is the UTF-8 bytes
    // of the same name.
    const std::string stored(reinterpret_cast<const char*>(name.data()), name.size() * sizeof(wchar_t));
#else
    const std::string stored = "\xC3\xA9t\xC3\xA9-\xE4\xB8\xAD\xE6\x96\x87-\xF0\x9F\x98\x80.bin";
#endif
    // Exactly one entry exists, under the expected native name.
    EXPECT_EQ(dir.nativeNames(), std::vector<std::string>{stored});
    {
        UniqueFile f(fileio::openFile(path.c_str(), fileio::ModeOpenReadOnly));
        ASSERT_TRUE(f);
        char buf[8];
        uint32_t done = 0;
        EXPECT_TRUE(fileio::readFile(f.get(), buf, sizeof buf, &done));
        EXPECT_EQ(std::string(buf, done), "abc");
    }
    EXPECT_TRUE(fileio::deleteFile(path.c_str()));
    EXPECT_EQ(dir.entryCount(), 0u);
}

TEST(FileIoSystem, TemporaryDirectoryExistsAndEndsInASeparator)
{
    // The temporary folder path is non-empty, ends with a separator and names an existing folder.
    std::wstring temp = fileio::tempDirectory();
    ASSERT_FALSE(temp.empty());
    EXPECT_TRUE(temp.back() == L'\\' || temp.back() == L'/');
    uint32_t attributes = fileio::getFileAttributes(temp.c_str());
    ASSERT_NE(attributes, fileio::kInvalidAttributes);
    EXPECT_TRUE(attributes & fileio::AttrDirectory);
}

TEST(FileIoSystem, UniqueFileClosesAndMoves)
{
    TempDir dir;
    const std::wstring path = dir.file(L"u.bin");
    UniqueFile a(fileio::openFile(path.c_str(), fileio::ModeCreateAlways));
    ASSERT_TRUE(a);
    // Moving a UniqueFile leaves the source empty. reset closes the handle, after which the file
    // can be deleted.
    UniqueFile b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    b.reset();
    EXPECT_FALSE(b);
    EXPECT_TRUE(fileio::deleteFile(path.c_str()));
}

} // namespace
