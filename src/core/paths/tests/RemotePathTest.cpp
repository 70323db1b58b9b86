/*
 * Tests namesRemoteOrDevicePath over local, remote and device forms, and isSamePathIgnoringCase as
 * an exact whole-path comparison that ignores only letter case.
 */
#include "paths/PathText.h"
#include "paths/RemotePath.h"

#include <gtest/gtest.h>

namespace {

std::string narrowed(const std::wstring& text)
{
    // Each wide character is cut to a char, which is enough for the ASCII test strings shown in
    // failure messages.
    return std::string(text.begin(), text.end());
}

} // namespace

TEST(RemotePath, RemoteAndDeviceFormsAreToldFromLocalPaths)
{
    struct Case {
        const wchar_t* text;
        bool remote;
    };
    // Only the start of the text is examined: a UNC path given as an argument to rundll32.exe is
    // not flagged, and a lone "\" is not two separators. Mixed "\" and "/" count as a pair.
    const Case cases[] = {
        {L"\\\\server\\share\\x.exe", true},
        {L"\"\\\\server\\share\\x.exe\" /run", true},
        {L"  \\\\server\\share\\x.exe", true},
        {L"\\\\host@8080\\DavWWWRoot\\x.exe", true},
        {L"\\\\host@SSL@443\\dav\\x.exe", true},
        {L"//server/share/x.exe", true},
        {L"\\/server\\share\\x.exe", true},
        {L"\\\\.\\pipe\\evil", true},
        {L"\\\\?\\UNC\\server\\share\\x.exe", true},
        {L"\\\\?\\GLOBALROOT\\Device\\Mup\\server\\x.exe", true},
        {L"\\??\\UNC\\server\\share\\x.exe", true},
        {L"\\Device\\Mup\\server\\share\\x.exe", true},
        {L"\\GLOBAL??\\UNC\\server\\x.exe", true},
        {L"\\\\?\\C:\\Windows\\x.exe", false},
        {L"\\??\\C:\\Windows\\x.exe", false},
        {L"C:\\Windows\\system32\\userinit.exe,", false},
        {L"\"C:\\Program Files\\App\\app.exe\" -run", false},
        {L"rundll32.exe \\\\server\\share\\x.dll,Entry", false},
        {L"explorer.exe", false},
        {L"", false},
        {L"\\", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(namesRemoteOrDevicePath(c.text), c.remote) << narrowed(c.text);
}

// The process a file's cleaning ends is the one whose program is that
// file: the whole path, in any letter case, and nothing around it.
TEST(RemotePath, AProcessMatchesAFileByItsWholePathInAnyLetterCase)
{
    struct Case {
        const wchar_t* image;
        const wchar_t* file;
        bool matches;
    };
    // No part of either path is treated specially: "D:\C:\dir\a.exe" does not match by its tail,
    // and "target" does not equal "target.". Two empty strings match.
    const Case cases[] = {
        {L"C:\\dir\\a.exe", L"C:\\dir\\a.exe", true},
        {L"c:\\DIR\\A.EXE", L"C:\\dir\\a.exe", true},
        {L"C:\\dir\\a.exe.bak", L"C:\\dir\\a.exe", false},
        {L"C:\\dir\\a.ex", L"C:\\dir\\a.exe", false},
        {L"D:\\C:\\dir\\a.exe", L"C:\\dir\\a.exe", false},
        {L"C:\\ProgramData\\Microsoft\\x.exe", L"C:\\ProgramData\\M", false},
        {L"C:\\T\\target\\tool.exe", L"C:\\T\\target.\\tool.exe", false},
        {L"C:\\T\\target.\\tool.exe", L"C:\\T\\target.\\tool.exe", true},
        {L"", L"", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSamePathIgnoringCase(c.image, c.file), c.matches) << narrowed(c.image) << " / " << narrowed(c.file);
}
