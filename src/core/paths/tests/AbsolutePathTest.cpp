/*
 * Tests makeAbsolutePath with the current directory supplied by an injected function returning an
 * optional string, so no real directory is read and failure can be simulated.
 */
#include "paths/AbsolutePath.h"

#include <gtest/gtest.h>

TEST(AbsolutePath, PrefixesRelativePathsWithTheCurrentDirectory)
{
    // A fixed current directory of "D:\work": each expected result shows whether it was prepended.
    const auto cwd = []() -> std::optional<std::wstring> { return std::wstring(L"D:\\work"); };
    const struct {
        const wchar_t* path;
        const wchar_t* expected;
    } cases[] = {
        {L"dir\\file", L"D:\\work\\dir\\file"},
        {L"file.exe", L"D:\\work\\file.exe"},
        {L"\"dir\\file\"", L"D:\\work\\\"dir\\file\""},
        {L"C:\\x", L"C:\\x"},
        {L"c:\\", L"c:\\"},
        // No path may hold these: left alone.
        {L"a/b", L"a/b"},
        {L"a<b", L"a<b"},
        {L"a>b", L"a>b"},
        {L"a|b", L"a|b"},
        {L"a?b", L"a?b"},
        {L"a\"b\"c", L"a\"b\"c"},
        {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
        // Drive-relative forms are not "X:\".
        {L"C:x", L"D:\\work\\C:x"},
        {L"C", L"D:\\work\\C"},
    };
    // A quoted relative path is still prefixed, keeping its quote inside the result, while "C:x"
    // and "C" are prefixed because only "X:\" counts as absolute.
    for (const auto& c : cases)
        EXPECT_EQ(makeAbsolutePath(c.path, cwd), c.expected) << c.path;
}

TEST(AbsolutePath, UnreadableCurrentDirectoryLeavesThePath)
{
    // nullopt stands for a current directory that cannot be read; the relative path then comes
    // back unchanged.
    const auto none = []() -> std::optional<std::wstring> { return std::nullopt; };
    EXPECT_EQ(makeAbsolutePath(L"dir\\file", none), L"dir\\file");
}
