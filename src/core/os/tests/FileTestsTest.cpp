/*
 * Checks that isExistingFile and isExistingDirectory each accept only their own kind of entry in a
 * temporary directory, and that both reject paths that do not exist.
 */
#include "os/FileTests.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

TEST(FileTests, TellFilesFromDirectoriesAndMissingPaths)
{
    TempDir dir;
    const std::wstring file = dir.file(L"a.exe");
    writeBytes(file, "MZ");
    const std::wstring sub = dir.file(L"sub");
    std::filesystem::create_directory(sub);

    EXPECT_TRUE(isExistingFile(file));
    EXPECT_FALSE(isExistingDirectory(file));
    EXPECT_TRUE(isExistingDirectory(sub));
    EXPECT_FALSE(isExistingFile(sub));
    // An empty path and a path with a 300-character name count as neither a file nor a directory.
    for (const std::wstring& missing : {dir.file(L"missing.exe"), std::wstring(), dir.file(std::wstring(300, L'x'))}) {
        EXPECT_FALSE(isExistingFile(missing)) << missing.size();
        EXPECT_FALSE(isExistingDirectory(missing)) << missing.size();
    }
}
