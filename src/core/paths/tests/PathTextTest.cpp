/*
 * Table-driven tests of the PathText helpers; each case pairs an input with its expected output,
 * and the input is streamed into any failure message.
 */
#include "paths/PathText.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
    const wchar_t* input;
    const wchar_t* expected;
};

} // namespace

TEST(PathText, ExtensionIsTheTextAfterTheLastDotOfTheWholePath)
{
    // Only the last dot counts ("archive.tar.gz" gives "gz"), and a trailing dot gives an empty
    // extension.
    const TextCase cases[] = {
        {L"C:\\dir\\app.exe", L"exe"},
        {L"C:\\a.b\\file", L"b\\file"},
        {L"C:\\dir\\file", L""},
        {L"C:\\dir\\archive.tar.gz", L"gz"},
        {L"C:\\dir\\trailing.", L""},
        {L"a.virus1", L"virus1"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extensionOf(c.input), c.expected) << c.input;
}

TEST(PathText, DirectoryKeepsTheLastBackslash)
{
    // "\app.exe" comes back whole because its only backslash is the first character. A UNC path
    // keeps everything up to the backslash after the share.
    const TextCase cases[] = {
        {L"C:\\dir\\app.exe", L"C:\\dir\\"},
        {L"C:\\app.exe", L"C:\\"},
        {L"app.exe", L"app.exe"},
        {L"\\app.exe", L"\\app.exe"},
        {L"C:\\dir\\sub\\", L"C:\\dir\\sub\\"},
        {L"\\\\server\\share\\x", L"\\\\server\\share\\"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(directoryOf(c.input), c.expected) << c.input;
}

TEST(PathText, LastComponentFollowsTheLastBackslash)
{
    // A path ending in a backslash has an empty last component.
    const TextCase cases[] = {
        {L"C:\\dir\\app.exe", L"app.exe"}, {L"app.exe", L"app.exe"}, {L"C:\\dir\\", L""}, {L"\\x", L"x"}, {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lastComponentOf(c.input), c.expected) << c.input;
}

TEST(PathText, FindNoCase)
{
    // The quoted text matches at index 1 because of its opening quote. "Ca" is found at 2 in
    // "abcABC", where "cA" begins.
    const struct {
        const wchar_t* text;
        const wchar_t* pattern;
        int expected;
    } cases[] = {
        {L"C:\\WINDOWS\\System32\\x.exe", L"c:\\windows\\system32", 0},
        {L"\"c:\\windows\\SYSTEM32\\x.exe\"", L"C:\\Windows\\system32", 1},
        {L"abcABC", L"Ca", 2},
        {L"abc", L"", 0},
        {L"", L"", 0},
        {L"", L"a", -1},
        {L"ab", L"abc", -1},
        {L"C:\\Windows\\x", L"system32", -1},
        {L"xxabx", L"ABX", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findNoCase(c.text, c.pattern), c.expected) << c.text << L" / " << c.pattern;
}
