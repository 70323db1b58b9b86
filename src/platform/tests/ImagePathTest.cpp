/*
 * Tests the image-path search with an injected expansion and a fake file system, so no real files
 * or environment variables are touched. FakeFiles records every path it is asked about. That lets
 * a test check the order of the candidates as well as the result. noExpansion hands the text
 * through unchanged. The last test covers the check that decides which text is expanded.
 */
#include "platform/Environment.h"
#include "platform/ImagePath.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace {

// The file system as a set of existing files; every lookup is recorded.
struct FakeFiles {
    explicit FakeFiles(std::set<std::wstring> existing = {}) : files(std::move(existing)) {}
    std::set<std::wstring> files;
    // Mutable because the search holds the predicate through std::cref and calls it as const, yet
    // each call must be recorded.
    mutable std::vector<std::wstring> asked;
    bool operator()(const std::wstring& path) const
    {
        asked.push_back(path);
        return files.count(path) != 0;
    }
};

// Always succeeds with the text itself, so the search runs on the command line as given.
std::optional<std::wstring> noExpansion(const std::wstring& text)
{
    return text;
}

} // namespace

TEST(ImagePath, FindsTheExistingProgramAtTheStartOfACommandLine)
{
    const FakeFiles fs{{L"C:\\Program Files\\App\\app.exe", L"C:\\dir\\my app.exe", L"C:\\x\\run.exe",
                        L"C:\\Windows\\evilname.exe"}};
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
    // The command line is printed with any failure, so the failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(extractImagePath(c.commandLine, noExpansion, std::cref(fs)), c.expected) << c.commandLine;
}

TEST(ImagePath, SearchesBackwardsFromTheLastBackslash)
{
    const FakeFiles fs;
    extractImagePath(L"C:\\a\\b c\\d e", noExpansion, std::cref(fs));
    // Trace: the last backslash is at 8 and the blank after it gives C:\a\b c\d. Stepping back,
    // the backslash at 4 and the blank at 6 give C:\a\b. The next backslash is at 2, below 3, and
    // ends the search.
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
    // No candidate exists, so the expanded text, not the original, comes back.
    EXPECT_EQ(extractImagePath(L"%SystemRoot%\\gone.exe /s", expand, std::cref(fs)), L"C:\\Windows\\gone.exe /s");
}

TEST(ImagePath, FailedExpansionReturnsTheCommandLineUnsearched)
{
    const FakeFiles fs{{L"C:\\x\\app.exe"}};
    const auto failing = [](const std::wstring&) -> std::optional<std::wstring> { return std::nullopt; };
    EXPECT_EQ(extractImagePath(L"C:\\x\\app.exe %A% %B%", failing, std::cref(fs)), L"C:\\x\\app.exe %A% %B%");
    // A failed expansion must not reach the file checks at all.
    EXPECT_TRUE(fs.asked.empty());
}

TEST(Environment, OnlyTextWithTwoDistinctPercentSignsIsExpanded)
{
    EXPECT_TRUE(hasExpandableReference(L"%windir%\\x.exe"));
    // Two adjacent signs count: only the first and last positions must differ.
    EXPECT_TRUE(hasExpandableReference(L"%%"));
    EXPECT_TRUE(hasExpandableReference(L"a % b % c"));
    // A single sign has equal first and last positions, so the path is left alone.
    EXPECT_FALSE(hasExpandableReference(L"C:\\100%\\x.exe"));
    EXPECT_FALSE(hasExpandableReference(L"%"));
    EXPECT_FALSE(hasExpandableReference(L"C:\\x.exe"));
    EXPECT_FALSE(hasExpandableReference(L""));
}
