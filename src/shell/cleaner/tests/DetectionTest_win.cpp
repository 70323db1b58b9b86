// The detection phase over the test's profile folders and command-line paths,
// with the real handlers and the factory's basic samples.

#include "cleaner/tests/CleanerArea_win.h"

namespace {

using namespace cleanertest;

class Detection : public CleanerArea {
protected:
    // An infected file at path (made with its directories).
    void infect(const std::wstring& path, uint64_t seed = 3) { put(path, basicSample(seed, L"victim.exe").file); }
    void cleanProgram(const std::wstring& path, uint64_t seed = 9)
    {
        put(path, factory::makeHostProgram(seed, L"clean.exe").bytes);
    }
};

TEST_F(Detection, AreasComeInOrderAndCommandLinePathsLast)
{
    cleanProgram(profile_ + L"\\clean.exe");
    const std::wstring first = folder(L"first");
    cleanProgram(first + L"\\tool.exe");
    const std::wstring second = folder(L"second");
    folder(L"second\\a");
    folder(L"second\\a\\b");
    const std::wstring deep = second + L"\\a\\b\\deep.exe";
    infect(deep);

    TestCleaner cleaner;
    ASSERT_TRUE(cleaner.parseArguments({first, second}));
    EXPECT_EQ(cleaner.detect(), MorbaneCleaner::kThreatFound);

    const std::vector<std::wstring> order = {
        L"INFO: Checking autorun entries...",
        L"INFO: Checking winlogon entries...",
        L"INFO: Checking installed services...",
        L"INFO: Scanning predefined paths...",
        L"INFO: Predefined path: '" + profile_ + L"\\'",
        L"INFO: Scanning predefined directory: (" + profile_ + L"\\)",
        L"INFO: Processing file: '" + profile_ + L"\\clean.exe",
        L"INFO: Predefined path: '" + allUsers_ + L"\\'",
        L"INFO: Final stage of detection - scanning additional paths.",
        L"INFO: Scanning of: '" + first + L"'",
        L"INFO: Processing file: '" + first + L"\\tool.exe",
        L"INFO: Scanning of: '" + second + L"'",
        L"WARNING: Found malicious file during detection: '" + deep + L"'",
    };
    int last = -1;
    for (const std::wstring& record : order) {
        const int at = indexOf(record);
        EXPECT_GT(at, last) << narrow(record);
        last = at;
    }
    // The find was in the last path: no closing line.
    EXPECT_FALSE(logged(L"INFO: Infected files have been found."));
    EXPECT_EQ(cleaner.status, 0);
    EXPECT_EQ(cleaner.additionalPaths, (std::vector<std::wstring>{first, second}));
}

TEST_F(Detection, StopsAtTheFirstFind)
{
    folder(L"profile\\sub");
    const std::wstring infected = profile_ + L"\\sub\\x.exe";
    infect(infected);
    for (int i = 0; i < 3; ++i)
        cleanProgram(profile_ + L"\\sub\\other" + std::to_wstring(i) + L".exe", 20 + i);
    const std::wstring later = folder(L"later");
    infect(later + L"\\y.exe", 4);

    TestCleaner cleaner;
    ASSERT_TRUE(cleaner.parseArguments({later}));
    EXPECT_EQ(cleaner.detect(), MorbaneCleaner::kThreatFound);

    EXPECT_EQ(countOf(L"WARNING: Found malicious file during detection: '" + infected + L"'"), 1);
    EXPECT_TRUE(logged(L"INFO: Found malicious files in one of the predefined paths."));
    // Nothing is looked at after the find.
    EXPECT_FALSE(logged(L"INFO: Predefined path: '" + allUsers_ + L"\\'"));
    EXPECT_FALSE(logged(L"INFO: Final stage of detection - scanning additional paths."));
    const std::vector<std::wstring> processed = recordsStartingWith(L"INFO: Processing file: '");
    ASSERT_FALSE(processed.empty());
    EXPECT_EQ(processed.back(), L"INFO: Processing file: '" + infected);
    // The open listings of the profile and of sub are closed with a line
    // each, unless the find was the last entry of its directory.
    EXPECT_LE(recordsStartingWith(L"INFO: DirWalkerIterator::cleanup('").size(), 2u);
    // Detection changes nothing.
    EXPECT_EQ(namesMatching(profile_ + L"\\sub", L".*virus.*").size(), 0u);
}

// Where the only infected file lies decides the result: the predefined scan
// covers a profile directory and the directories directly inside it.
TEST_F(Detection, PredefinedScanDepth)
{
    struct Case {
        const wchar_t* where; // relative to the test root; empty for none
        int expected;
    };
    const Case cases[] = {
        {L"profile\\x.exe", 0},
        {L"profile\\sub\\x.exe", 0},
        {L"profile\\sub\\deeper\\x.exe", 2},
        {L"allusers\\sub\\x.exe", 0},
        {L"", 2},
    };
    folder(L"profile\\sub");
    folder(L"profile\\sub\\deeper");
    folder(L"allusers\\sub");
    for (const Case& c : cases) {
        const std::wstring path = root_.file(c.where);
        if (*c.where)
            infect(path);
        TestCleaner cleaner;
        EXPECT_EQ(cleaner.detect(), c.expected) << narrow(c.where);
        if (*c.where)
            DeleteFileW(path.c_str());
    }
}

TEST_F(Detection, CommandLinePaths)
{
    const std::wstring dir = folder(L"given");
    cleanProgram(dir + L"\\tool.exe");
    const std::wstring file = root_.file(L"given-file.exe");
    infect(file);
    const std::wstring missing = root_.file(L"nothing-here");

    TestCleaner cleaner;
    ASSERT_TRUE(cleaner.parseArguments({file, dir, missing, L"/x"}));
    EXPECT_EQ(cleaner.additionalPaths, (std::vector<std::wstring>{file, dir}));
    EXPECT_TRUE(logged(L"INFO: User-specified path will be scanned: '" + file));
    EXPECT_TRUE(logged(L"INFO: User-specified path will be scanned: '" + dir));
    EXPECT_TRUE(logged(L"ERROR: Specified path doesn't exist: '" + missing + L"'"));
    EXPECT_TRUE(logged(L"ERROR:   It will be skipped in further scanning."));

    // The file path is a walk of one file; the find stops the loop at the
    // next path.
    EXPECT_EQ(cleaner.detect(), MorbaneCleaner::kThreatFound);
    EXPECT_TRUE(logged(L"WARNING: Found malicious file during detection: '" + file + L"'"));
    const int next = indexOf(L"INFO: Scanning of: '" + dir + L"'");
    ASSERT_GE(next, 0);
    EXPECT_EQ(indexOf(L"INFO: Infected files have been found."), next + 1);
    EXPECT_FALSE(logged(L"INFO: Processing file: '" + dir + L"\\tool.exe"));
}

TEST_F(Detection, ResultCodes)
{
    const std::wstring given = folder(L"given");
    cleanProgram(given + L"\\tool.exe");
    {
        TestCleaner cleaner;
        cleaner.additionalPaths = {given};
        EXPECT_EQ(cleaner.detect(), MorbaneCleaner::kThreatNotFound);
    }
    {
        // Until the startup entries and services are examined a clean
        // result is not trusted.
        TestCleaner cleaner;
        cleaner.startupAreasExamined = false;
        EXPECT_EQ(cleaner.detect(), MorbaneCleaner::kFailed);
    }
    {
        TestCleaner cleaner;
        cleaner.startupAreasExamined = false;
        infect(profile_ + L"\\x.exe");
        EXPECT_EQ(cleaner.detect(), MorbaneCleaner::kThreatFound);
        DeleteFileW((profile_ + L"\\x.exe").c_str());
    }
    {
        // Without profile directories nothing predefined is scanned and
        // every given path fails.
        EnvironmentOverride noProfile(L"USERPROFILE", std::nullopt);
        EnvironmentOverride noAllUsers(L"ALLUSERSPROFILE", std::nullopt);
        TestCleaner cleaner;
        cleaner.additionalPaths = {given};
        EXPECT_EQ(cleaner.detect(), MorbaneCleaner::kThreatNotFound);
        EXPECT_TRUE(logged(L"ERROR: Couldn't build up predefined paths list."));
        EXPECT_TRUE(logged(L"WARNING: Scanning of provided path has failed: '" + given + L"'"));
    }
}

} // namespace
