// The startup areas' steps over a fake scan: what each logs, records and
// marks, in detection and in cleaning.

#include "engine/StartupAreas.h"

#include <gtest/gtest.h>

#include "engine/tests/EngineFakes.h"
#include "report/ReportWords.h"

namespace {

using engine::WinlogonChange;
using enginetest::FakeScan;
using enginetest::FakeSink;
using Lines = std::vector<std::wstring>;

// kProgram's file name equals the run value name used below. kFolder, with its trailing backslash,
// is what gets marked in cleaning.
const std::wstring kProgram = L"C:\\Users\\u\\AppData\\abcdefgh.exe";
const std::wstring kFolder = L"C:\\Users\\u\\AppData\\";

// Sets only the key; the functions under test fill in area, value, path and action.
report::EventRecord keyed(const std::wstring& key)
{
    report::EventRecord finding;
    finding.key = key;
    return finding;
}

TEST(RunPiece, ThreatsProgramUnderADroppedNameIsFoundThenDropped)
{
    // The result is true only in cleaning. Both modes record the same one finding; only cleaning
    // logs a deletion and marks the program's folder.
    for (const bool cleaning : {false, true}) {
        FakeScan scan;
        FakeSink sink;
        scan.malicious = {kProgram};
        EXPECT_EQ(engine::runPieceDropped(L"abcdefgh.exe", kProgram, cleaning, scan, sink, keyed(L"\\Registry\\Run")),
                  cleaning);
        ASSERT_EQ(scan.findings.size(), 1u);
        const report::EventRecord& finding = scan.findings[0];
        EXPECT_EQ(finding.area, report::Area::RunValue);
        EXPECT_EQ(finding.key, L"\\Registry\\Run");
        EXPECT_EQ(finding.value, L"abcdefgh.exe");
        EXPECT_EQ(finding.path, kProgram);
        EXPECT_EQ(std::wstring(finding.action), reportword::kDelete);
        Lines expected{L"INFO: Autorun entry: [abcdefgh.exe] = '" + kProgram + L"'"};
        if (cleaning) {
            expected.push_back(L"WARNING: Deleted infected autorun value [abcdefgh.exe]");
            expected.push_back(L"INFO: Autorun's image base path has been marked for further scanning: '" + kFolder +
                               L"'");
        } else {
            expected.push_back(L"WARNING: Found infected autorun value [abcdefgh.exe]");
        }
        EXPECT_EQ(sink.lines, expected);
        EXPECT_EQ(scan.marked, cleaning ? Lines{kFolder} : Lines{});
    }
}

TEST(RunPiece, OtherNamesAndCleanProgramsAreKept)
{
    FakeScan scan;
    FakeSink sink;
    scan.malicious = {kProgram};
    // Updater does not match the malicious program's file name, so it is kept; a clean program is
    // kept whatever the name. Neither records a finding.
    EXPECT_FALSE(engine::runPieceDropped(L"Updater", kProgram, true, scan, sink, keyed(L"k")));
    EXPECT_FALSE(engine::runPieceDropped(L"abcdefgh.exe", L"C:\\clean.exe", true, scan, sink, keyed(L"k")));
    // The default value is judged by its program alone.
    EXPECT_TRUE(engine::runPieceDropped(L"", kProgram, true, scan, sink, keyed(L"k")));
    // Only the default-value call records a finding and marks a folder.
    EXPECT_EQ(scan.findings.size(), 1u);
    EXPECT_EQ(scan.marked, Lines{kFolder});
}

const WinlogonRule kShell = {true, L"Shell", L"explorer.exe"};
const WinlogonRule kUserUserinit = {false, L"Userinit", L""};

TEST(WinlogonValue, DefaultDataIsLeftAlone)
{
    FakeScan scan;
    FakeSink sink;
    // Data equal to the default gives None, no finding and just the data line, which names the
    // Winlogon key path.
    EXPECT_EQ(engine::judgeWinlogonValue(kShell, L"explorer.exe", L"explorer.exe", true, scan, sink, keyed(L"k")),
              WinlogonChange::None);
    EXPECT_TRUE(scan.findings.empty());
    EXPECT_EQ(sink.lines, Lines{L"INFO: Winlogon value's data: path:[SOFTWARE\\Microsoft\\Windows "
                                L"NT\\CurrentVersion\\Winlogon\\Shell], data: [explorer.exe]"});
}

TEST(WinlogonValue, InfectedDataIsFoundInDetectionAndRestoredInCleaning)
{
    // Comma-separated with a trailing comma; the empty last entry is never judged.
    const std::wstring data = L"explorer.exe," + kProgram + L",";
    FakeScan detecting;
    FakeSink sink;
    detecting.malicious = {kProgram};
    EXPECT_EQ(engine::judgeWinlogonValue(kShell, data, L"explorer.exe", false, detecting, sink, keyed(L"HKLM")),
              WinlogonChange::Found);
    // In detection nothing is judged or marked, yet the result is Found. The finding's path is the
    // whole data, and its action is kRepair because Shell has a default.
    EXPECT_TRUE(detecting.judged.empty() && detecting.marked.empty());
    ASSERT_EQ(detecting.findings.size(), 1u);
    EXPECT_EQ(detecting.findings[0].area, report::Area::WinlogonValue);
    EXPECT_EQ(detecting.findings[0].key, L"HKLM");
    EXPECT_EQ(detecting.findings[0].path, data);
    EXPECT_EQ(std::wstring(detecting.findings[0].action), reportword::kRepair);
    EXPECT_EQ(sink.lines.back(), L"WARNING: Found infected Winlogon value [Shell]");

    FakeScan cleaning;
    FakeSink cleaned;
    cleaning.malicious = {kProgram};
    EXPECT_EQ(engine::judgeWinlogonValue(kShell, data, L"explorer.exe", true, cleaning, cleaned, keyed(L"HKLM")),
              WinlogonChange::Restore);
    // Every separated entry is judged; only the threat's folder is marked.
    EXPECT_EQ(cleaning.judged, (Lines{L"explorer.exe", kProgram}));
    EXPECT_EQ(cleaning.marked, Lines{kFolder});
    // The first line is the data line, taken as logged; only the lines after it are checked.
    EXPECT_EQ(cleaned.lines,
              (Lines{cleaned.lines[0], L"INFO: Checking winlogon's separated entry: [explorer.exe]",
                     L"INFO: Checking winlogon's separated entry: [" + kProgram + L"]",
                     L"INFO: Winlogon image's base path marked for further scanning: '" + kFolder + L"'"}));
}

TEST(WinlogonValue, ValueWithoutDefaultIsDeleted)
{
    FakeScan scan;
    FakeSink sink;
    // An empty default means an infected value is deleted, so the action is kDelete.
    EXPECT_EQ(engine::judgeWinlogonValue(kUserUserinit, kProgram, L"", true, scan, sink, keyed(L"HKCU")),
              WinlogonChange::Delete);
    EXPECT_EQ(std::wstring(scan.findings.at(0).action), reportword::kDelete);
    // One entry, not separated: judged without its own line.
    EXPECT_EQ(scan.judged, Lines{kProgram});
    EXPECT_EQ(sink.lines.size(), 1u);
}

TEST(WinlogonValue, ChangeLines)
{
    struct Case {
        WinlogonChange change;
        bool ok;
        const wchar_t* line;
    };
    const Case cases[] = {
        {WinlogonChange::Delete, true, L"WARNING: Deleted infected Winlogon value [Shell]"},
        {WinlogonChange::Delete, false, L"ERROR: Coulnd't delete infected Winlogon value [Shell]"},
        {WinlogonChange::Restore, true, L"WARNING: Restored probably malicious Winlogon value [Shell]"},
        {WinlogonChange::Restore, false, L"ERROR: Couldn't restore probably malicious Winlogon value [Shell]"},
    };
    for (const Case& c : cases) {
        FakeSink sink;
        // Each change and success pair gives exactly one line; a failure is an ERROR line, a
        // success a WARNING.
        engine::tellWinlogonChange(sink, kShell, c.change, c.ok);
        EXPECT_EQ(sink.lines, Lines{c.line});
    }
}

TEST(Service, ThreatsProgramIsFoundThenQueuedWithItsFolderMarked)
{
    for (const bool cleaning : {false, true}) {
        FakeScan scan;
        FakeSink sink;
        scan.malicious = {kProgram};
        report::EventRecord finding = keyed(L"\\Registry\\Machine\\services\\abcdefgh");
        // The action set on the passed record is kept on the finding rather than replaced.
        finding.action = reportword::kStopAndDelete;
        // Returns true in both modes for a malicious program. Only cleaning logs the delayed
        // removal and marks kFolder.
        EXPECT_TRUE(engine::serviceFound(L"abcdefgh", kProgram, cleaning, scan, sink, finding));
        ASSERT_EQ(scan.findings.size(), 1u);
        EXPECT_EQ(scan.findings[0].area, report::Area::Service);
        EXPECT_EQ(scan.findings[0].name, L"abcdefgh");
        EXPECT_EQ(scan.findings[0].path, kProgram);
        EXPECT_EQ(std::wstring(scan.findings[0].action), reportword::kStopAndDelete);
        Lines expected{L"INFO: Checking service: 'abcdefgh' (ImagePath: '" + kProgram + L"')"};
        if (cleaning) {
            expected.push_back(L"INFO: Service [abcdefgh] has been added for delayed removal.");
            expected.push_back(L"INFO: Service's image base path has been marked for further scanning: '" + kFolder +
                               L"'");
        } else {
            expected.push_back(L"WARNING: Found infected service [abcdefgh]");
        }
        EXPECT_EQ(sink.lines, expected);
        EXPECT_EQ(scan.marked, cleaning ? Lines{kFolder} : Lines{});
    }
    FakeScan scan;
    FakeSink sink;
    // A clean program returns false with no finding and no mark.
    EXPECT_FALSE(engine::serviceFound(L"abcdefgh", L"C:\\clean.exe", true, scan, sink, keyed(L"k")));
    EXPECT_TRUE(scan.findings.empty() && scan.marked.empty());
}

} // namespace
