// The rename by link and unlink (where the system has no rename that
// refuses to replace): a failed removal of the old name is a failure, not a
// rename. An append-only folder (chattr +a) takes the new link and refuses
// the removal.

#include "os/FolderFiles.h"
#include "testsupport/RequiredInput.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using fileio::UniqueFile;

class RenameByLink : public ::testing::Test {
protected:
    RenameByLink() : folderPath_(dir_.path() / "folder")
    {
        fs::create_directory(folderPath_);
        folder_.reset(fileio::openFolder(folderPath_.wstring()));
        file_.reset(fileio::createFileIn(folder_.get(), L"made.exe"));
    }
    ~RenameByLink() override
    {
        if (appendOnly_)
            std::system(("chattr -a '" + folderPath_.string() + "'").c_str());
    }

    TempDir dir_;
    fs::path folderPath_;
    UniqueFile folder_;
    UniqueFile file_;
    bool appendOnly_ = false;
};

TEST_F(RenameByLink, MovesTheNameAndReplacesNothing)
{
    ASSERT_TRUE(folder_ && file_);
    {
        std::ofstream(folderPath_ / "taken.exe") << "other";
    }
    EXPECT_FALSE(fileio::renameByLink(folder_.get(), file_.get(), L"made.exe", L"taken.exe"));
    EXPECT_TRUE(fs::exists(folderPath_ / "made.exe"));
    EXPECT_TRUE(fileio::renameByLink(folder_.get(), file_.get(), L"made.exe", L"moved.exe"));
    EXPECT_FALSE(fs::exists(folderPath_ / "made.exe"));
    EXPECT_TRUE(fs::exists(folderPath_ / "moved.exe"));
    std::ifstream taken(folderPath_ / "taken.exe");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), std::istreambuf_iterator<char>()), "other");
}

TEST_F(RenameByLink, AnOldNameThatCannotBeRemovedIsAFailure)
{
    ASSERT_TRUE(folder_ && file_);
    appendOnly_ = std::system(("chattr +a '" + folderPath_.string() + "' 2>/dev/null").c_str()) == 0;
    MORBANE_REQUIRE_INPUT(appendOnly_, "chattr +a is not possible here (root, on a file system with append-only "
                                       "folders)");
    EXPECT_FALSE(fileio::renameByLink(folder_.get(), file_.get(), L"made.exe", L"moved.exe"));
    EXPECT_TRUE(fs::exists(folderPath_ / "made.exe"));
}

} // namespace
