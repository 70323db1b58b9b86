// Case-insensitive lookups read a folder's listing once: a name added
// afterwards is found by its exact name, and by another letter case only
// once the folder is said to have changed.

#include <gtest/gtest.h>

#include <fstream>

#include "FolderListings.h"
#include "VolumeFiles.h"
#include "os/FolderFiles.h"
#include "testsupport/TempDir.h"

namespace {

using offline::FolderListings;

TEST(FolderListings, EachFolderIsListedOnceUntilItChanges)
{
    TempDir dir;
    std::ofstream(dir.path() / "alpha.exe") << "a";
    std::ofstream(dir.path() / "Alpha.EXE") << "b";
    const fileio::UniqueFile folder(fileio::openFolder(dir.path().wstring()));
    ASSERT_TRUE(folder);
    FolderListings listings;
    // Of two names equal but for case, the first in sorted order.
    EXPECT_EQ(listings.match(folder.get(), L"ALPHA.exe"), std::optional<std::wstring>(L"Alpha.EXE"));
    EXPECT_EQ(offline::entryNamed(folder.get(), L"alpha.exe", &listings), std::optional<std::wstring>(L"alpha.exe"));

    std::ofstream(dir.path() / "Beta.txt") << "c";
    EXPECT_EQ(offline::entryNamed(folder.get(), L"Beta.txt", &listings), std::optional<std::wstring>(L"Beta.txt"));
    EXPECT_EQ(offline::entryNamed(folder.get(), L"BETA.TXT", &listings), std::nullopt);
    listings.forget(folder.get());
    EXPECT_EQ(offline::entryNamed(folder.get(), L"BETA.TXT", &listings), std::optional<std::wstring>(L"Beta.txt"));
}

} // namespace
