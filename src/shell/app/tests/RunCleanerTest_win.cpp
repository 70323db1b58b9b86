/*
 * Runs the whole cleaner start-to-end through runWith against a FakeCleaner on a fresh console
 * screen buffer, then checks the exit code, the titles of the boxes answered, the log records and
 * how often detect and clean were called. SetUp wires makeCleaner to a FakeCleaner that reads
 * script_ and writes record_, pins the version to 6.1 workstation and gives the run its own
 * program name. kPaths lists each path as options, scripted results, key answers and expected
 * outcomes. The tests that loop over several runs reset record_, the program name and the screen
 * before each run, because the fixture is shared across iterations.
 */
#include "app/Banner.h"
#include "app/SingleInstance.h"
#include "app/tests/RunTestSupport_win.h"

#include <gtest/gtest.h>

namespace {

// A 6.1 workstation version, which classifyWindowsVersion maps to a supported class, so by default
// runs get past the version check.
void windows7(VersionRecord& record)
{
    fakeVersion(record, 6, 1, VER_NT_WORKSTATION);
}

class RunSequenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen_ = std::make_unique<ConsoleScreen>(100, 400);
        // Without a console buffer nothing can run: a failure where consoleTestsRequired() asks
        // for one, otherwise a skip.
        if (!screen_->ready()) {
            if (consoleTestsRequired())
                FAIL() << "no console to test on";
            GTEST_SKIP() << "no console attached";
        }
        // The lambda captures this, so a cleaner built during a run reads script_ as the test left
        // it after SetUp, and its counters land in the fixture's record_.
        environment_.makeCleaner = [this] {
            auto cleaner = std::make_unique<FakeCleaner>(script_, record_);
            // The raw pointer is taken before the unique_ptr is moved into CleanerParts, because
            // cleaner.get() would be null afterwards; the one FakeCleaner serves as both cleaner
            // and argument parser.
            ICustomArgumentParser* parser = cleaner.get();
            return CleanerParts{std::move(cleaner), parser};
        };
        environment_.readVersion = &windows7;
        // A fresh name gives the run its own single-instance mutex, so no mutex left by an earlier
        // run or test is seen.
        environment_.programName = uniqueProgramName();
    }

    // Every run also checks that nothing scrolled, since the answerer needs the boxes where it
    // expects them on the screen, and that the answerer met no unexpected question; an empty
    // answers string supplies no key presses.
    RunOutcome run(const std::vector<std::wstring>& options, const std::wstring& answers = L"")
    {
        RunOutcome outcome = runWith(*screen_, options, answers, environment_);
        EXPECT_EQ(outcome.scrolledLines, 0) << "the screen must be tall enough for the answerer";
        EXPECT_EQ(outcome.unexpectedQuestions, 0);
        return outcome;
    }

    // The buffer is 100 columns by 400 rows; the banner test relies on the width of 100.
    std::unique_ptr<ConsoleScreen> screen_;
    FakeCleanerScript script_;
    FakeCleanerRecord record_;
    RunEnvironment environment_;
};

// Keeps only the titles, in the order the boxes were answered, for comparing with Path::prompts.
std::vector<std::wstring> titles(const RunOutcome& outcome)
{
    std::vector<std::wstring> titles;
    for (const auto& prompt : outcome.prompts)
        titles.push_back(prompt.title);
    return titles;
}

// One scripted path: detection and cleaning are the values FakeCleaner returns, answers holds one
// key per box in order, records must appear in this order, and absent lists records that must not
// appear at all.
struct Path {
    const char* name;
    std::vector<std::wstring> options;
    int detection;
    int cleaning;
    std::wstring answers;
    int exitCode;
    int cleanCalls;
    std::vector<std::wstring> prompts; // titles of the boxes shown, in order
    std::vector<std::wstring> records; // in this order
    std::vector<std::wstring> absent;
};

// Shared by the rows that expect the found box or the restart box.
const std::wstring kFound = L"Win32/Morbane found in your system.";
const std::wstring kRestart = L"System Restart Required";

// Detection 2 means not found, 0 means found, and 4 or 1 means detection failed; cleaning 3
// succeeds with a restart, 4 fails. For "found, cleaned, restart declined": 0 shows kFound, 'y'
// accepts, clean is called once and returns 3, 'n' declines the restart, and the run ends with 0.
// With /s and no /f, an infected system is left uncleaned without any box and ends with 10. /n
// keeps clean from being called even with /f. Options match in either case and with '-' as well as
// '/'.
const Path kPaths[] = {
    {"not found",
     {},
     2,
     3,
     L"",
     2,
     0,
     {L"Threat Not Found"},
     {L"INFO: Scanning for system infection...", L"INFO: Win32/Morbane not found"},
     {L"INFO: Win32/Morbane found"}},
    {"detection failed", {}, 4, 3, L"", 10, 0, {L"Error Occured"}, {L"INFO: Detection failed"}, {}},
    {"unknown detection result", {}, 1, 3, L"", 10, 0, {L"Error Occured"}, {L"INFO: Detection failed"}, {}},
    {"found, removal declined",
     {},
     0,
     3,
     L"n",
     10,
     0,
     {kFound, L"Threat Still Present"},
     {L"INFO: Win32/Morbane found", L"INFO: Cleaning canceled by user"},
     {L"INFO: Cleaning status: 3"}},
    {"found, cleaned, restart",
     {},
     0,
     3,
     L"yY",
     5,
     1,
     {kFound, kRestart},
     {L"INFO: Win32/Morbane found", L"INFO: Cleaning status: 3"},
     {L"INFO: Reboot canceled by user."}},
    {"found, cleaned, restart declined",
     {},
     0,
     3,
     L"yn",
     0,
     1,
     {kFound, kRestart, kRestart},
     {L"INFO: Cleaning status: 3", L"INFO: Reboot canceled by user."},
     {}},
    {"found, cleaning failed",
     {},
     0,
     4,
     L"y",
     10,
     1,
     {kFound, L"Threat Still Present"},
     {L"INFO: Cleaning status: 4", L"INFO: Cleaning failed"},
     {}},
    {"silent on an infected system",
     {L"/s"},
     0,
     3,
     L"",
     10,
     0,
     {},
     {L"WARNING: SilentMode Enabled", L"INFO: Win32/Morbane found", L"INFO: Cleaning canceled by user"},
     {}},
    {"forced on a clean system",
     {L"/f"},
     2,
     3,
     L"",
     5,
     1,
     {},
     {L"WARNING: ForcedMode Enabled", L"INFO: Win32/Morbane forced clean", L"INFO: Cleaning status: 3"},
     {L"INFO: Win32/Morbane not found"}},
    {"forced, cleaning failed", {L"-F"}, 4, 4, L"", 10, 1, {}, {L"INFO: Cleaning failed"}, {}},
    {"silent and forced",
     {L"/S", L"/f"},
     0,
     3,
     L"",
     5,
     1,
     {},
     {std::wstring(80, L'-'), L"WARNING: SilentMode Enabled", L"WARNING: ForcedMode Enabled", std::wstring(80, L'-'),
      L"", L"INFO: Win32/Morbane forced clean"},
     {L"INFO: Cleaning canceled by user"}},
    {"no cleaning, found",
     {L"/n"},
     0,
     3,
     L"",
     10,
     0,
     {},
     {L"WARNING: NoCleaningMode Enabled", L"INFO: Win32/Morbane found", L"INFO: NoCleaningMode: nothing was changed."},
     {L"INFO: Cleaning status: 3"}},
    {"no cleaning, not found",
     {L"/n"},
     2,
     3,
     L"",
     2,
     0,
     {L"Threat Not Found"},
     {L"INFO: Win32/Morbane not found", L"INFO: NoCleaningMode: nothing was changed."},
     {}},
    {"no cleaning, forced",
     {L"/n", L"/f"},
     2,
     3,
     L"",
     10,
     0,
     {},
     {L"INFO: NoCleaningMode: nothing was changed."},
     {L"INFO: Win32/Morbane forced clean"}},
    {"no cleaning, detection failed",
     {L"/n"},
     4,
     3,
     L"",
     10,
     0,
     {L"Error Occured"},
     {L"INFO: Detection failed", L"INFO: NoCleaningMode: nothing was changed."},
     {}},
    {"debug mode is only announced",
     {L"/d"},
     2,
     3,
     L"",
     2,
     0,
     {L"Threat Not Found"},
     {L"WARNING: DebugMode Enabled"},
     {}},
};

TEST_F(RunSequenceTest, EveryPathEndsWithItsCodeBoxesAndRecords)
{
    for (const Path& path : kPaths) {
        // Labels every failure in this iteration with the path's name.
        SCOPED_TRACE(path.name);
        script_.detection = path.detection;
        script_.cleaning = path.cleaning;
        // Cleared each time because detectCalls must be exactly 1 for this run alone.
        record_ = FakeCleanerRecord{};
        environment_.programName = uniqueProgramName();
        // A new screen, so this run's output and boxes start on an empty buffer.
        screen_ = std::make_unique<ConsoleScreen>(100, 400);

        const RunOutcome outcome = run(path.options, path.answers);
        EXPECT_EQ(outcome.code, path.exitCode);
        EXPECT_EQ(record_.detectCalls, 1);
        EXPECT_EQ(record_.cleanCalls, path.cleanCalls);
        EXPECT_EQ(titles(outcome), path.prompts);
        EXPECT_TRUE(containsInOrder(outcome.records, path.records));
        for (const std::wstring& record : path.absent)
            EXPECT_FALSE(contains(outcome.records, record)) << std::string(record.begin(), record.end());
        // No path passes anything but options, so the cleaner records no leftover arguments.
        EXPECT_TRUE(record_.arguments.empty());
        ASSERT_FALSE(outcome.records.empty());
        // The banner's blank line comes before anything else, including the option announcements.
        EXPECT_EQ(outcome.records.front(), L""); // the banner's blank line
    }
}

// /h, or /? even after other arguments, ends with 1 before any scan or box, and the cleaner's own
// usage (printUsage) follows the common options.
TEST_F(RunSequenceTest, HelpShowsTheUsageWithoutTakingTheMutexOrScanning)
{
    for (const std::vector<std::wstring>& options :
         {std::vector<std::wstring>{L"/h"}, {L"/s", L"C:\\somewhere", L"/?"}}) {
        record_ = FakeCleanerRecord{};
        environment_.programName = uniqueProgramName();
        screen_ = std::make_unique<ConsoleScreen>(100, 400);
        const RunOutcome outcome = run(options);
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(record_.detectCalls, 0);
        EXPECT_TRUE(outcome.prompts.empty());
        EXPECT_TRUE(containsInOrder(outcome.records,
                                    {L"", L"Usage:",
                                     environment_.programName + L" [options] <filename(s) or directory name(s)>", L"",
                                     L"Options:", L"  /s - Silent mode.", L"  /f - Forced clean.",
                                     L"  /d - Debug mode.", L"  /n - Only list files for cleaning (don't clean).",
                                     L"  /h or /? - Show usage.", L"", L"  fake usage", L""}));
        // Neither a scan nor a box happens on this path.
        EXPECT_FALSE(contains(outcome.records, L"INFO: Scanning for system infection..."));
        // The name is still free: the run never created its mutex.
        EXPECT_FALSE(isAnotherInstanceRunning(environment_.programName));
    }
}

// /s is consumed as an option and the rest, including the unknown /q, goes to parseArguments; a
// refusal ends with 1 and shows the usage, and detection never runs.
TEST_F(RunSequenceTest, ArgumentsTheCleanerRefusesShowTheUsage)
{
    script_.acceptArguments = false;
    const RunOutcome outcome = run({L"/s", L"C:\\x", L"/q"});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(record_.arguments, (std::vector<std::wstring>{L"C:\\x", L"/q"}));
    EXPECT_EQ(record_.detectCalls, 0);
    EXPECT_TRUE(contains(outcome.records, L"  fake usage"));
}

// Only /s on its own suppresses the box; /d alone still shows it, and every case ends with 6 and
// no detection.
TEST_F(RunSequenceTest, AnotherInstanceEndsWithSixAndABoxUnlessSilentAlone)
{
    struct Case {
        std::vector<std::wstring> options;
        std::vector<std::wstring> prompts;
    };
    for (const Case& c :
         {Case{{}, {L"Another Instance Running"}}, Case{{L"/s"}, {}}, Case{{L"/d"}, {L"Another Instance Running"}}}) {
        environment_.programName = uniqueProgramName();
        screen_ = std::make_unique<ConsoleScreen>(100, 400);
        // The first call creates the mutex for this name and reports false, so the run that
        // follows finds that mutex already there.
        ASSERT_FALSE(isAnotherInstanceRunning(environment_.programName));
        record_ = FakeCleanerRecord{};
        const RunOutcome outcome = run(c.options);
        EXPECT_EQ(outcome.code, 6);
        EXPECT_EQ(titles(outcome), c.prompts);
        EXPECT_EQ(record_.detectCalls, 0);
    }
}

TEST_F(RunSequenceTest, UnsupportedOrUnreadableWindowsEndsWithEight)
{
    environment_.readVersion = [](VersionRecord& record) { fakeVersion(record, 0, 0, VER_NT_WORKSTATION); };
    RunOutcome outcome = run({});
    EXPECT_EQ(outcome.code, 8);
    EXPECT_TRUE(outcome.records.empty());

    environment_.readVersion = [](VersionRecord& record) { fakeVersion(record, 6, 4, VER_NT_WORKSTATION); };
    outcome = run({});
    EXPECT_EQ(outcome.code, 8);
    EXPECT_TRUE(containsInOrder(outcome.records,
                                {L"INFO: OS: 6.4.7601 SP1", L"INFO: Product Type: Workstation", L"INFO: WoW64: False",
                                 L"", L"ERROR: Sorry but this Windows version is not supported!"}));
    // Neither version reaches detection.
    EXPECT_EQ(record_.detectCalls, 0);
}

// Detection 2 ends the run quickly with 2. The logo cells are solid blocks whose foreground equals
// their background: 0xFF for white and 0x33 for cyan.
TEST_F(RunSequenceTest, BannerDrawsTheLogoInSolidColoursWithItsTexts)
{
    script_.detection = 2;
    const RunOutcome outcome = run({});
    ASSERT_EQ(outcome.code, 2);
    const ConsoleScreen& screen = *screen_;
    // Row 0 is the blank line; the logo takes rows 1 to 9.
    int white = 0;
    int cyan = 0;
    for (int row = 1; row <= 9; ++row) {
        const std::vector<CHAR_INFO> cells = screen.cells(row);
        // Column 0 of each logo row keeps the normal attribute 7 and is not painted.
        EXPECT_EQ(cells[0].Attributes, 7);
        for (int column = 0; column < 43; ++column) {
            const WORD attribute = cells[static_cast<std::size_t>(column)].Attributes;
            white += attribute == 0xFF;
            cyan += attribute == 0x33;
        }
        // Right of column 43, no cell has a cyan background, so the logo stays inside the first 43
        // columns.
        for (int column = 43; column < 100; ++column)
            EXPECT_NE(cells[static_cast<std::size_t>(column)].Attributes & 0xF0, 0x30) << row << "," << column;
    }
    EXPECT_GT(white, 50);
    EXPECT_GT(cyan, 50);
    EXPECT_EQ(screen.trimmed(3).substr(46), L"Win32/Morbane");
    // The threat name starts at column 46 in light cyan (11), and the gap before it keeps the
    // normal attribute 7.
    EXPECT_EQ(screen.attribute(3, 46), 11);
    EXPECT_EQ(screen.attribute(3, 45), 7);
    EXPECT_EQ(screen.trimmed(4).substr(46), L"Version: " MORBANE_VERSION);
    EXPECT_EQ(screen.trimmed(5).substr(46), L"Built: Feb 12 2016");
    // The build line is bright white (15), and rows 7 and 8 are yellow (14).
    EXPECT_EQ(screen.attribute(5, 46), 15);
    EXPECT_EQ(screen.attribute(7, 46), 14);
    EXPECT_EQ(screen.attribute(8, 46), 14);
    // Row 6 has no text beside the logo, so trimmed it is only the 40-column logo line.
    EXPECT_EQ(screen.trimmed(6).size(), 40u);
    // The dash line under it is one column short of the width.
    EXPECT_EQ(screen.trimmed(11), std::wstring(99, L'-'));
    // The log shows the filler characters.
    ASSERT_GE(outcome.records.size(), 10u);
    // records[3] pairs with screen row 3 because both the log and the screen begin with the blank
    // line; the log holds the logo's characters, and the text still sits at offset 46.
    EXPECT_EQ(outcome.records[3].substr(0, 40), kLogo[2]);
    EXPECT_EQ(outcome.records[3].substr(46), L"Win32/Morbane");
}

} // namespace
