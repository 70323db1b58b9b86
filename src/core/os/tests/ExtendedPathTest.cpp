// The form of a path that the Win32 file calls receive.

#include "os/ExtendedPath.h"

#include "testsupport/Narrow.h"

#include <gtest/gtest.h>

namespace {

using testsupport::narrow;

TEST(ExtendedPath, AbsolutePathsTakeTheExtendedFormNormalisedHere)
{
    struct Case {
        const wchar_t* input;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"C:\\dir\\file.exe", L"\\\\?\\C:\\dir\\file.exe"},
        {L"c:/dir/sub/file.exe", L"\\\\?\\c:\\dir\\sub\\file.exe"},
        {L"C:\\dir/sub\\\\file", L"\\\\?\\C:\\dir\\sub\\file"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"C:/", L"\\\\?\\C:\\"},
        {L"C:\\dir\\", L"\\\\?\\C:\\dir\\"},
        {L"C:\\dir\\*", L"\\\\?\\C:\\dir\\*"},
        // "." and ".." are resolved; ".." never climbs above the drive.
        {L"C:\\a\\.\\b\\..\\c", L"\\\\?\\C:\\a\\c"},
        {L"C:\\a\\..\\..\\..\\x", L"\\\\?\\C:\\x"},
        {L"C:\\a\\b\\..", L"\\\\?\\C:\\a"},
        // The last name loses trailing dots and spaces, as the system
        // would take it; other names keep them, and a device name is a name.
        {L"C:\\dir.\\CON\\file. .", L"\\\\?\\C:\\dir.\\CON\\file"},
        {L"C:\\dir\\plain_1.", L"\\\\?\\C:\\dir\\plain_1"},
        {L"C:\\dir\\ .", L"\\\\?\\C:\\dir"},
        {L"C:\\dir. \\", L"\\\\?\\C:\\dir. \\"},
        {L"C:\\con", L"\\\\?\\C:\\con"},
        {L"\\\\server\\share\\dir\\file", L"\\\\?\\UNC\\server\\share\\dir\\file"},
        {L"//server/share/../x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share\\"},
        // Left alone: relative, drive-relative, rooted without a drive,
        // device and already extended or native paths, a UNC path without
        // a share.
        {L"dir\\file", L"dir\\file"},
        {L"dir/file", L"dir/file"},
        {L"C:file", L"C:file"},
        {L"C:", L"C:"},
        {L"\\dir\\file", L"\\dir\\file"},
        {L"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0"},
        {L"//./COM1", L"//./COM1"},
        {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
        {L"\\??\\C:\\x", L"\\??\\C:\\x"},
        {L"\\\\server", L"\\\\server"},
        {L"\\\\server\\", L"\\\\server\\"},
        {L"\\\\\\share", L"\\\\\\share"},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extendedPath(c.input), c.expected) << narrow(c.input);
}

TEST(ExtendedPath, APathPastTheOldLimitKeepsEveryName)
{
    std::wstring path = L"C:";
    for (int i = 0; i < 40; ++i)
        path += L"/" + std::wstring(9, static_cast<wchar_t>(L'a' + i % 26));
    const std::wstring extended = extendedPath(path);
    EXPECT_EQ(extended, L"\\\\?\\" + withBackslashes(path));
    EXPECT_GT(extended.size(), 400u);
}

} // namespace

namespace {

// A file's folder and name as the system resolves the file's whole path:
// the folder "target." keeps its dot (opened alone it would be "target").
TEST(ExtendedPath, AFilesFolderIsSplitOffTheWholeResolvedPath)
{
    struct Case {
        const wchar_t* input;
        bool split;
        const wchar_t* folder;
        const wchar_t* name;
    };
    const Case cases[] = {
        {L"C:\\T\\target.\\tool.exe", true, L"\\\\?\\C:\\T\\target.", L"tool.exe"},
        {L"C:\\T\\target \\tool.exe", true, L"\\\\?\\C:\\T\\target ", L"tool.exe"},
        {L"C:\\T\\file.", true, L"\\\\?\\C:\\T", L"file"},
        {L"C:/dir/sub/../a b.exe", true, L"\\\\?\\C:\\dir", L"a b.exe"},
        {L"C:\\x.exe", true, L"\\\\?\\C:\\", L"x.exe"},
        {L"\\\\server\\share\\x.exe", true, L"\\\\?\\UNC\\server\\share", L"x.exe"},
        {L"C:\\dir\\", false, L"", L""},
        {L"dir\\file", false, L"", L""},
        {L"\\\\.\\pipe\\x", false, L"", L""},
    };
    for (const Case& c : cases) {
        std::wstring folder, name;
        EXPECT_EQ(splitExtendedPath(c.input, folder, name), c.split) << narrow(c.input);
        EXPECT_EQ(folder, c.folder) << narrow(c.input);
        EXPECT_EQ(name, c.name) << narrow(c.input);
    }
}

} // namespace
