/*
 * Checks that tempFileName appends the counter as sixteen upper-case hex digits plus ".tmp",
 * adding a backslash when the directory does not already end in a separator. Also checks that
 * tempDirectory names an existing directory ending in a separator, and that names generated there
 * differ from call to call.
 */
#include "os/FileTests.h"
#include "os/TempFiles.h"

#include <gtest/gtest.h>

#include <regex>

TEST(TempFiles, NamesAreSixteenHexDigitsAndTmp)
{
    const struct {
        const wchar_t* directory;
        uint64_t counter;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\Temp\\", 0x1234ABCDULL, L"C:\\Temp\\000000001234ABCD.tmp"},
        {L"C:\\Temp", 0xFEDCBA9876543210ULL, L"C:\\Temp\\FEDCBA9876543210.tmp"},
        {L"/tmp/", 0, L"/tmp/0000000000000000.tmp"},
        {L"", 1, L"\\0000000000000001.tmp"},
    };
    // The empty-directory case shows that the backslash is added even when there is no directory
    // to join.
    for (const auto& c : cases)
        EXPECT_EQ(tempFileName(c.directory, c.counter), c.expected) << c.directory;
}

TEST(TempFiles, TheTemporaryDirectoryExistsAndEndsWithASeparator)
{
    const std::wstring dir = tempDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(dir.back() == L'\\' || dir.back() == L'/');
    EXPECT_TRUE(isExistingDirectory(dir));

    // Two one-argument calls in a row must give different names, so that form cannot reuse its
    // counter value.
    const std::wstring first = tempFileName(dir);
    const std::wstring second = tempFileName(dir);
    EXPECT_EQ(first.compare(0, dir.size(), dir), 0);
    EXPECT_TRUE(std::regex_match(first.substr(dir.size()), std::wregex(L"[0-9A-F]{16}\\.tmp")));
    EXPECT_NE(first, second);
}
