// Files made, renamed and removed through a held folder: they stay in that
// folder when its name is given to another one, and nothing existing is
// ever opened, replaced or removed.

#include "os/FolderFiles.h"
#include "testsupport/TempDir.h"
#include "testsupport/UnderWine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using fileio::FolderEntry;
using fileio::UniqueFile;

std::string contentOf(const std::filesystem::path& path)
{
    const std::vector<unsigned char> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::wstring> namesIn(const std::filesystem::path& dir)
{
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

bool write(const UniqueFile& file, const std::string& text)
{
    uint32_t done = 0;
    return fileio::writeFile(file.get(), text.data(), uint32_t(text.size()), &done) && done == text.size();
}

class FolderFiles : public ::testing::Test {
protected:
    FolderFiles() : folder_(dir_.path() / "folder") { std::filesystem::create_directory(folder_); }
    UniqueFile open() const { return UniqueFile(fileio::openFolder(folder_.wstring())); }

    TempDir dir_;
    std::filesystem::path folder_;
};

// The folder renamed away and another put under its name: every action goes
// on in the folder that was opened; the other one stays untouched.
TEST_F(FolderFiles, ActionsStayInTheHeldFolderWhenItsNameIsTaken)
{
    const UniqueFile folder = open();
    ASSERT_TRUE(folder);
    fileio::FileIdentity before;
    ASSERT_TRUE(fileio::identityOf(folder.get(), before));

    const std::filesystem::path away = dir_.path() / "away";
    std::filesystem::rename(folder_, away);
    std::filesystem::create_directory(folder_);
    writeBytes(folder_ / "kept.txt", "other");

    UniqueFile made(fileio::createFileIn(folder.get(), L"made.tmp"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(write(made, "host"));
    EXPECT_TRUE(fileio::flushFile(made.get()));
    EXPECT_EQ(fileio::entryIn(folder.get(), L"made.tmp"), FolderEntry::File);
    EXPECT_EQ(fileio::entryIn(folder.get(), L"kept.txt"), FolderEntry::None);

    fileio::FileIdentity after;
    ASSERT_TRUE(fileio::identityOf(folder.get(), after));
    EXPECT_EQ(before, after);
    const UniqueFile other = open();
    fileio::FileIdentity otherIdentity;
    ASSERT_TRUE(fileio::identityOf(other.get(), otherIdentity));
    EXPECT_NE(before, otherIdentity);
    EXPECT_EQ(namesIn(folder_), std::vector<std::wstring>{L"kept.txt"});
    EXPECT_EQ(contentOf(folder_ / "kept.txt"), "other");

    // Wine renames and removes through a handle by the path the file had
    // when it was opened, so once its folder has moved they fail there.
    if (underWine())
        return;
    EXPECT_TRUE(fileio::renameIn(folder.get(), made.get(), L"made.tmp", L"host.exe")) << fileio::lastError();
    UniqueFile dropped(fileio::createFileIn(folder.get(), L"dropped.tmp"));
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(fileio::removeCreated(folder.get(), dropped.get(), L"dropped.tmp")) << fileio::lastError();
    made.reset();
    dropped.reset();
    EXPECT_EQ(namesIn(folder_), std::vector<std::wstring>{L"kept.txt"});
    EXPECT_EQ(namesIn(away), std::vector<std::wstring>{L"host.exe"});
    EXPECT_EQ(contentOf(away / "host.exe"), "host");
}

// Existing names are never opened, replaced or used as another folder.
TEST_F(FolderFiles, ExistingNamesAreNeverOpenedOrReplaced)
{
    writeBytes(folder_ / "taken.exe", "keep");
    std::filesystem::create_directory(folder_ / "sub");
    const UniqueFile folder = open();
    ASSERT_TRUE(folder);

    EXPECT_FALSE(fileio::createFileIn(folder.get(), L"taken.exe"));
    EXPECT_TRUE(fileio::isNameTaken(fileio::lastError()));
    struct Case {
        const wchar_t* name;
        FolderEntry entry;
    };
    const Case entries[] = {{L"taken.exe", FolderEntry::File}, {L"sub", FolderEntry::Directory},
                            {L"missing", FolderEntry::None},   {L"sub/taken.exe", FolderEntry::None},
                            {L"..", FolderEntry::None},        {L"", FolderEntry::None}};
    for (const Case& c : entries)
        EXPECT_EQ(fileio::entryIn(folder.get(), c.name), c.entry) << std::filesystem::path(c.name).string();
    // Names that would lead out of the folder are refused.
    for (const wchar_t* name : {L"..", L"", L"sub/x", L"."}) {
        UniqueFile made(fileio::createFileIn(folder.get(), name));
        EXPECT_FALSE(made) << std::filesystem::path(name).string();
    }

    UniqueFile made(fileio::createFileIn(folder.get(), L"new.tmp"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(write(made, "new"));
    EXPECT_FALSE(fileio::renameIn(folder.get(), made.get(), L"new.tmp", L"taken.exe"));
    EXPECT_TRUE(fileio::isNameTaken(fileio::lastError())) << fileio::lastError();
    EXPECT_FALSE(fileio::renameIn(folder.get(), made.get(), L"new.tmp", L"sub"));
    EXPECT_EQ(contentOf(folder_ / "taken.exe"), "keep");
    EXPECT_TRUE(std::filesystem::is_directory(folder_ / "sub"));
    EXPECT_TRUE(fileio::renameIn(folder.get(), made.get(), L"new.tmp", L"free.exe")) << fileio::lastError();
    // Removed when the last handle closes.
    EXPECT_TRUE(fileio::removeCreated(folder.get(), made.get(), L"free.exe"));
    made.reset();
    EXPECT_EQ(namesIn(folder_), (std::vector<std::wstring>{L"sub", L"taken.exe"}));
    EXPECT_FALSE(fileio::openFolder((folder_ / "taken.exe").wstring()));
    EXPECT_FALSE(fileio::openFolder((folder_ / "missing").wstring()));
}

#ifndef _WIN32
// Links: a folder that is one is refused unless it is followed on purpose;
// a link in the folder is never created through, and a file that took the
// name of one the program made is not removed.
TEST_F(FolderFiles, LinksAreNeverFollowedAndOthersFilesNeverRemoved)
{
    const std::filesystem::path elsewhere = dir_.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    const std::filesystem::path link = dir_.path() / "link";
    std::filesystem::create_directory_symlink(elsewhere, link);
    EXPECT_FALSE(UniqueFile(fileio::openFolder(link.wstring())));
    EXPECT_FALSE(UniqueFile(fileio::openFolder(link.wstring() + L"/")));
    EXPECT_TRUE(UniqueFile(fileio::openFolder(link.wstring(), fileio::FolderLink::Follow)));

    const UniqueFile folder = open();
    std::filesystem::create_symlink(elsewhere / "target.exe", folder_ / "dangling.exe");
    EXPECT_FALSE(UniqueFile(fileio::createFileIn(folder.get(), L"dangling.exe")));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "target.exe"));

    const UniqueFile made(fileio::createFileIn(folder.get(), L"mine.tmp"));
    ASSERT_TRUE(made);
    std::filesystem::rename(folder_ / "mine.tmp", folder_ / "moved.tmp");
    writeBytes(folder_ / "mine.tmp", "theirs");
    EXPECT_FALSE(fileio::removeCreated(folder.get(), made.get(), L"mine.tmp"));
    EXPECT_FALSE(fileio::renameIn(folder.get(), made.get(), L"mine.tmp", L"host.exe"));
    EXPECT_EQ(contentOf(folder_ / "mine.tmp"), "theirs");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "host.exe"));
}
#endif

} // namespace
