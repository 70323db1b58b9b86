#include "paths/Wow64Path.h"

#include <gtest/gtest.h>

namespace {

// Both directory names are 19 characters, which is the equal length the mapping requires.
const std::wstring kSystem = L"C:\\Windows\\system32";
const std::wstring kWow64 = L"C:\\Windows\\SysWOW64";

} // namespace

TEST(Wow64Path, MapsTheSystemDirectoryExceptItsExemptSubdirectories)
{
    const struct {
        const wchar_t* text;
        bool changed;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\Windows\\system32\\evil.exe", true, L"C:\\Windows\\SysWOW64\\evil.exe"},
        {L"c:\\WINDOWS\\System32\\x.exe", true, L"C:\\Windows\\SysWOW64\\x.exe"},
        {L"\"C:\\Windows\\system32\\x.exe\" -k", true, L"\"C:\\Windows\\SysWOW64\\x.exe\" -k"},
        {L"C:\\Windows\\system32\\drivers\\etc\\hosts", false, nullptr},
        {L"C:\\Windows\\system32\\DRIVERS\\ETC", false, nullptr},
        {L"C:\\Windows\\system32\\spool", false, nullptr},
        {L"C:\\Windows\\system32\\catroot\\x", false, nullptr},
        {L"C:\\Windows\\system32\\CatRoot2\\x", false, nullptr},
        {L"C:\\Windows\\system32\\driverstore\\x", false, nullptr},
        {L"C:\\Windows\\system32\\LogFiles", false, nullptr},
        // Only whole exempt names count.
        {L"C:\\Windows\\system32\\spooler.exe", true, L"C:\\Windows\\SysWOW64\\spooler.exe"},
        {L"C:\\Windows\\system32\\drivers\\x.sys", true, L"C:\\Windows\\SysWOW64\\drivers\\x.sys"},
        {L"C:\\Windows\\system32\\catroot3\\x", true, L"C:\\Windows\\SysWOW64\\catroot3\\x"},
        // Nothing after the separator.
        {L"C:\\Windows\\system32", false, nullptr},
        {L"C:\\Windows\\system32\\", false, nullptr},
        {L"C:\\Windows\\x.exe", false, nullptr},
        {L"", false, nullptr},
    };
    for (const auto& c : cases) {
        std::wstring text = c.text;
        EXPECT_EQ(mapSystemDirToWow64(text, kSystem, kWow64), c.changed) << c.text;
        // When nothing is mapped, the text must equal the original exactly, not just compare equal
        // ignoring case.
        EXPECT_EQ(text, c.changed ? c.expected : c.text);
    }
}

// An empty system directory, an empty WOW64 directory, or a WOW64 directory one character longer
// ("SysWOW64x", 20 characters) each refuses the mapping.
TEST(Wow64Path, DirectoriesMustBeKnownAndOfEqualLength)
{
    std::wstring text = L"C:\\Windows\\system32\\x.exe";
    EXPECT_FALSE(mapSystemDirToWow64(text, L"", kWow64));
    EXPECT_FALSE(mapSystemDirToWow64(text, kSystem, L""));
    EXPECT_FALSE(mapSystemDirToWow64(text, kSystem, L"C:\\Windows\\SysWOW64x"));
    // All three refusals leave the text as it was.
    EXPECT_EQ(text, L"C:\\Windows\\system32\\x.exe");
}
