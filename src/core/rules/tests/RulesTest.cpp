// The pure rules: disarmed names, startup value names, service names and
// the Winlogon data's entries.

#include "rules/DisarmedName.h"
#include "rules/StartupRules.h"

#include <gtest/gtest.h>

#include "testsupport/Narrow.h"

namespace {

using testsupport::narrow;

// Each case pins how the name is built: the number, zero-padded to four digits, goes before the
// last dot of the whole path and ".virus" is appended. With no dot it goes at the end, and a dot
// in a directory name also counts, so "C:\tools.old\tool" becomes "C:\tools-0042.old\tool.virus".
// 65535 keeps all five digits.
TEST(DisarmedName, NumberGoesBeforeTheLastDotOfThePath)
{
    struct Case {
        const wchar_t* path;
        uint32_t number;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"C:\\x\\a.exe", 42, L"C:\\x\\a-0042.exe.virus"},
        {L"C:\\x\\a", 42, L"C:\\x\\a-0042.virus"},
        {L"C:\\x\\a.b.exe", 7, L"C:\\x\\a.b-0007.exe.virus"},
        {L"C:\\x\\a.exe", 65535, L"C:\\x\\a-65535.exe.virus"},
        {L"C:\\x\\a.exe", 0, L"C:\\x\\a-0000.exe.virus"},
        {L"C:\\tools.old\\tool", 42, L"C:\\tools-0042.old\\tool.virus"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(disarmedName(c.path, c.number), c.expected) << narrow(c.path);
}

// Only lowercase "virus" with at most one more character is accepted; other case, a missing
// letter, a prefix, two extra characters and the empty extension all fail.
TEST(DisarmedName, VirusLikeExtensions)
{
    for (const wchar_t* yes : {L"virus", L"virus1", L"virusX"})
        EXPECT_TRUE(isVirusLikeExtension(yes)) << narrow(yes);
    for (const wchar_t* no : {L"VIRUS", L"Virus1", L"viru", L"virus12", L"xvirus", L""})
        EXPECT_FALSE(isVirusLikeExtension(no)) << narrow(no);
}

// Run value names are eight ASCII letters plus ".exe", in any case. Service names are eight
// letters with no extension, as in "Abcdefgh". Digits, seven or nine letters, a trailing space,
// another extension and a non-ASCII letter each fail both tests.
TEST(StartupRules, DroppedRunValueAndServiceNames)
{
    struct Case {
        const wchar_t* name;
        bool runValue;
        bool service;
    };
    const Case cases[] = {
        {L"abcdefgh.exe", true, false},
        {L"ABCDEFGH.EXE", true, false},
        {L"AbCdEfGh.ExE", true, false},
        {L"abcdefgh", false, true},
        {L"Abcdefgh", false, true},
        {L"abcdefg", false, false},
        {L"abcdefg1", false, false},
        {L"abcdefg1.exe", false, false},
        {L"abcdefghi.exe", false, false},
        {L"abcdefg.exe", false, false},
        {L"abcdefgh.exe ", false, false},
        {L"abcdefgh.dll", false, false},
        {L"Updater", false, false},
        {L"", false, false},
        // Letters beyond ASCII are not the infector's.
        {L"abcdefg\u00e9.exe", false, false},
        {L"abcdefg\u00e9", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isDroppedRunValueName(c.name), c.runValue) << narrow(c.name);
        EXPECT_EQ(isEightLetterServiceName(c.name), c.service) << narrow(c.name);
    }
    // The default value is judged by its program alone.
    EXPECT_TRUE(isMaliciousRunEntry(L"", true));
    EXPECT_FALSE(isMaliciousRunEntry(L"", false));
    // A matching name is malicious only when the second argument is true. A true argument with a
    // non-matching name such as "Updater" is not enough.
    EXPECT_TRUE(isMaliciousRunEntry(L"ABCDEFGH.EXE", true));
    EXPECT_FALSE(isMaliciousRunEntry(L"abcdefgh.exe", false));
    EXPECT_FALSE(isMaliciousRunEntry(L"Updater", true));
}

TEST(StartupRules, WinlogonDataAndItsEntries)
{
    const std::wstring userinit = L"C:\\Windows\\system32\\userinit.exe,";
    // The data is compared with the expected value case-sensitively, so a difference only in
    // "WINDOWS" counts as infected. Against an empty expected value, only empty data is clean.
    EXPECT_FALSE(isInfectedWinlogonData(userinit, userinit));
    EXPECT_TRUE(isInfectedWinlogonData(L"C:\\WINDOWS\\system32\\userinit.exe,", userinit));
    EXPECT_TRUE(isInfectedWinlogonData(L"x", L""));
    EXPECT_FALSE(isInfectedWinlogonData(L"", L""));

    struct Case {
        std::wstring data;
        bool separated;
        std::vector<std::wstring> entries;
    };
    // separated is true once the data holds a comma. A leading empty entry ends the list at once,
    // as does a first entry of 260 characters, so nothing is returned; 259 characters are still
    // kept.
    const Case cases[] = {
        {L"C:\\a.exe", false, {L"C:\\a.exe"}},
        {L"C:\\a.exe,C:\\b.exe,", true, {L"C:\\a.exe", L"C:\\b.exe"}},
        // Text after the last comma is not an entry.
        {L"C:\\a.exe,C:\\b.exe", true, {L"C:\\a.exe"}},
        // An entry of fewer than three characters with its comma ends the list.
        {L"C:\\a.exe,x,C:\\b.exe,", true, {L"C:\\a.exe"}},
        {L",C:\\a.exe,", true, {}},
        {std::wstring(259, L'a') + L",b.exe,", true, {std::wstring(259, L'a'), L"b.exe"}},
        {std::wstring(260, L'a') + L",b.exe,", true, {}},
    };
    for (const Case& c : cases) {
        const WinlogonEntries found = winlogonEntries(c.data);
        EXPECT_EQ(found.separated, c.separated) << narrow(c.data);
        EXPECT_EQ(found.entries, c.entries) << narrow(c.data);
    }
}

} // namespace
