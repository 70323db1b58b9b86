/*
 * Tests extractImagePath, which takes a command line, an environment-expansion function and a
 * file-existence predicate, and also tests hasExpandableReference. FakeFiles stands in for the
 * file system, and every path it is asked about is recorded in order. This lets the tests check
 * which candidate prefixes the search tries, and in what order, as well as its result.
 */
#include "paths/Environment.h"
#include "paths/ImagePath.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace {

// The file system as a set of existing files; every lookup is recorded.
struct FakeFiles {
    explicit FakeFiles(std::set<std::wstring> existing = {}) : files(std::move(existing)) { }
    std::set<std::wstring> files;
    // mutable so the const call operator can append; the order of entries is the order of lookups.
    mutable std::vector<std::wstring> asked;
    bool operator()(const std::wstring& path) const
    {
        asked.push_back(path);
        return files.count(path) != 0;
    }
};

// Returns the text as given, so these searches run on the raw command line.
std::optional<std::wstring> noExpansion(const std::wstring& text)
{
    return text;
}

} // namespace

TEST(ImagePath, FindsTheExistingProgramAtTheStartOfACommandLine)
{
    const FakeFiles fs{
        {L"C:\\Program Files\\App\\app.exe", L"C:\\dir\\my app.exe", L"C:\\x\\run.exe", L"C:\\Windows\\evilname.exe"}};
    const struct {
        const wchar_t* commandLine;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\Program Files\\App\\app.exe -run", L"C:\\Program Files\\App\\app.exe"},
        {L"C:\\Program Files\\App\\app.exe", L"C:\\Program Files\\App\\app.exe"},
        {L"\"C:\\Program Files\\App\\app.exe\" -run /x", L"C:\\Program Files\\App\\app.exe"},
        {L"\"C:\\Program Files\\App\\app.exe\"", L"C:\\Program Files\\App\\app.exe"},
        // Cut at the blank: C:\dir\my does not exist; the whole text is the path.
        {L"C:\\dir\\my app.exe", L"C:\\dir\\my app.exe"},
        // A backslash in the arguments: the search steps back to the program.
        {L"C:\\x\\run.exe C:\\data\\in.txt", L"C:\\x\\run.exe"},
        {L"\"C:\\Windows\\evilname.exe", L"C:\\Windows\\evilname.exe"},
        // Nothing exists: the text comes back.
        {L"C:\\missing\\a.exe -x", L"C:\\missing\\a.exe -x"},
        {L"C:\\Program Files\\App", L"C:\\Program Files\\App"},
        // Backslashes before position 3 end the search at once.
        {L"C:\\run.exe -x", L"C:\\run.exe -x"},
        {L"run.exe", L"run.exe"},
        {L"", L""},
    };
    // Quoted programs come out without their quotes, even when the closing quote is missing. When
    // no candidate exists, the whole command line is returned unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(extractImagePath(c.commandLine, noExpansion, std::cref(fs)), c.expected) << c.commandLine;
}

TEST(ImagePath, SearchesBackwardsFromTheLastBackslash)
{
    const FakeFiles fs;
    // The result is ignored here; only the lookups made on an empty file system are checked.
    extractImagePath(L"C:\\a\\b c\\d e", noExpansion, std::cref(fs));
    // Both candidates end just before a blank. The one ending before the later blank is asked
    // first, and the full text "C:\a\b c\d e" is never asked.
    const std::vector<std::wstring> expected = {L"C:\\a\\b c\\d", L"C:\\a\\b"};
    EXPECT_EQ(fs.asked, expected);
}

TEST(ImagePath, SearchesTheExpandedTextAndFallsBackToIt)
{
    const FakeFiles fs{{L"C:\\Windows\\app.exe"}};
    const auto expand = [](const std::wstring& text) -> std::optional<std::wstring> {
        if (text.rfind(L"%SystemRoot%", 0) == 0)
            return L"C:\\Windows" + text.substr(12);
        return text;
    };
    EXPECT_EQ(extractImagePath(L"%SystemRoot%\\app.exe /s", expand, std::cref(fs)), L"C:\\Windows\\app.exe");
    // When nothing is found, the expanded text, not the original, comes back, arguments included.
    EXPECT_EQ(extractImagePath(L"%SystemRoot%\\gone.exe /s", expand, std::cref(fs)), L"C:\\Windows\\gone.exe /s");
}

TEST(ImagePath, FailedExpansionReturnsTheCommandLineUnsearched)
{
    const FakeFiles fs{{L"C:\\x\\app.exe"}};
    const auto failing = [](const std::wstring&) -> std::optional<std::wstring> { return std::nullopt; };
    // A failed expansion returns the input as it was, and the empty asked list shows no file was
    // looked up.
    EXPECT_EQ(extractImagePath(L"C:\\x\\app.exe %A% %B%", failing, std::cref(fs)), L"C:\\x\\app.exe %A% %B%");
    EXPECT_TRUE(fs.asked.empty());
}

TEST(Environment, OnlyTextWithTwoDistinctPercentSignsIsExpanded)
{
    EXPECT_TRUE(hasExpandableReference(L"%windir%\\x.exe"));
    // Two percent signs at different positions are enough, even when they are adjacent; a single
    // percent sign never is.
    EXPECT_TRUE(hasExpandableReference(L"%%"));
    EXPECT_TRUE(hasExpandableReference(L"a % b % c"));
    EXPECT_FALSE(hasExpandableReference(L"C:\\100%\\x.exe"));
    EXPECT_FALSE(hasExpandableReference(L"%"));
    EXPECT_FALSE(hasExpandableReference(L"C:\\x.exe"));
    EXPECT_FALSE(hasExpandableReference(L""));
}

// Crafted command lines of 80,000 characters and more: the program at their
// start is still found, no candidate is asked about twice, and none longer
// than any Windows path is asked about at all.
TEST(ImagePath, LongCraftedCommandLinesAskAboutEachCandidateOnce)
{
    const std::wstring program = L"C:\\x\\run.exe";
    // Builds unit repeated times times; the cases use it for long patterns of backslashes and
    // blanks.
    const auto repeat = [](const std::wstring& unit, std::size_t times) {
        std::wstring text;
        for (std::size_t i = 0; i < times; ++i)
            text += unit;
        return text;
    };
    const struct {
        const char* what;
        std::wstring commandLine;
        std::wstring expected;
    } cases[] = {
        {"backslashes", program + L" " + std::wstring(80000, L'\\'), program},
        {"a backslash before every letter", program + L" " + repeat(L"\\a", 40000), program},
        {"a blank after every backslash, beyond any path's length",
         program + L" " + std::wstring(40000, L'a') + repeat(L"\\ ", 20000), program},
        {"quoted, then backslashes", L"\"" + program + L"\" " + std::wstring(80000, L'\\'), program},
        {"nothing exists", L"C:" + repeat(L"\\ ", 2000) + std::wstring(80000, L'\\'),
         L"C:" + repeat(L"\\ ", 2000) + std::wstring(80000, L'\\')},
    };
    // The longest path Windows accepts in characters, for the extended-length form.
    constexpr std::size_t kLongestPath = 32767;
    for (const auto& c : cases) {
        std::vector<std::size_t> askedLengths;
        std::set<std::size_t> distinct;
        const auto isFile = [&](const std::wstring& path) {
            askedLengths.push_back(path.size());
            distinct.insert(path.size()); // candidates are prefixes: one per length
            return path == program;
        };
        EXPECT_EQ(extractImagePath(c.commandLine, noExpansion, isFile), c.expected) << c.what;
        // Candidates are prefixes of one text, so two lookups of the same length would be the same
        // candidate asked twice.
        EXPECT_EQ(distinct.size(), askedLengths.size()) << c.what << ": a candidate was asked about twice";
        // The largest length asked about, taken from the sorted set, must not exceed kLongestPath.
        EXPECT_TRUE(distinct.empty() || *distinct.rbegin() <= kLongestPath) << c.what;
    }
}
