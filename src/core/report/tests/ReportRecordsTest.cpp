// The records as lines: every field in its place, optional ones left out.

#include "report/ReportRecords.h"

#include <gtest/gtest.h>

namespace {

TEST(ReportRecords, StartLineNamesTheMachineAndTheCommandLine)
{
    report::StartRecord start;
    // Records take any time text, so a fixed one makes the expected line exact; timeNow is not
    // called.
    start.time = L"2026-12-15T23:40:01.042";
    start.program = L"MorbaneCleaner";
    start.version = L"1.0.0.4";
    start.osVersion = L"6.1.7601";
    start.wow64 = true;
    // The quote in the name checks escaping inside a nested object: it must come out as \".
    // machineGuid is left empty, so it must appear as null.
    start.computerName = L"PC\"1";
    start.options = {L"/s", L"/n"};
    start.paths = {L"C:\\In", L"D:\\"};
    EXPECT_EQ(report::startLine(start),
              "{\"type\":\"start\",\"time\":\"2026-12-15T23:40:01.042\",\"program\":\"MorbaneCleaner\","
              "\"version\":\"1.0.0.4\",\"machine\":{\"osVersion\":\"6.1.7601\",\"wow64\":true,"
              "\"machineGuid\":null,\"computerName\":\"PC\\\"1\"},\"options\":[\"/s\",\"/n\"],"
              "\"paths\":[\"C:\\\\In\",\"D:\\\\\"]}\n");
}

TEST(ReportRecords, EventLinesCarryOnlyWhatIsKnown)
{
    report::EventRecord finding;
    finding.time = L"t";
    finding.area = report::Area::RunValue;
    finding.key = L"\\REGISTRY\\MACHINE\\Run";
    finding.value = L"abcdefgh.exe";
    // path is set after key and value, yet the expected line has it first: the line's order comes
    // from eventLine, not from the order of assignment.
    finding.path = L"C:\\x\\abcdefgh.exe";
    finding.action = L"delete";
    EXPECT_EQ(report::eventLine(finding),
              "{\"type\":\"finding\",\"time\":\"t\",\"area\":\"run-value\",\"path\":\"C:\\\\x\\\\abcdefgh.exe\","
              "\"key\":\"\\\\REGISTRY\\\\MACHINE\\\\Run\",\"value\":\"abcdefgh.exe\",\"action\":\"delete\"}\n");

    // The unnamed value has an empty name, still given.
    finding.value.clear();
    // With no key, value would be dropped; with a key it stays even when empty, written as "".
    EXPECT_NE(report::eventLine(finding).find(",\"value\":\"\",\"action\":\"delete\"}"), std::string::npos);

    report::EventRecord action;
    action.time = L"t";
    action.isAction = true;
    action.area = report::Area::File;
    action.path = L"C:\\a.exe";
    action.variant = L"H/I";
    action.action = L"restore";
    action.result = L"done";
    // A 64-character digest stands where the real hex would go; its characters pass through
    // unchanged.
    action.host = report::RestoredHostInfo{L"C:\\a_1.exe", 4096, std::string(64, 'f')};
    action.error = 5;
    EXPECT_EQ(report::eventLine(action),
              "{\"type\":\"action\",\"time\":\"t\",\"area\":\"file\",\"path\":\"C:\\\\a.exe\",\"variant\":\"H/I\","
              "\"action\":\"restore\",\"result\":\"done\",\"host\":{\"path\":\"C:\\\\a_1.exe\",\"size\":4096,"
              "\"sha256\":\"" +
                  std::string(64, 'f') + "\"},\"error\":5}\n");

    report::EventRecord process;
    process.time = L"t";
    process.isAction = true;
    process.area = report::Area::Process;
    // The largest uint32 checks that pid is written in full as unsigned. With no path, key or
    // action, only the set fields appear.
    process.pid = 4294967295u;
    process.disarmedName = L"x";
    EXPECT_EQ(report::eventLine(process), "{\"type\":\"action\",\"time\":\"t\",\"area\":\"process\","
                                          "\"pid\":4294967295,\"disarmedName\":\"x\"}\n");
}

TEST(ReportRecords, SummaryLineHasEveryFigureAndTheExitCode)
{
    report::SummaryRecord summary;
    summary.time = L"t";
    summary.detectOnly = true;
    // Aggregate order follows Figures' declaration: filesExamined 1, filesMalicious 12,
    // filesInfected 2 and so on up to filesNotExamined 13. The distinct numbers show which member
    // lands under which key.
    summary.figures = {1, 12, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13};
    summary.milliseconds = 1234;
    // -1 checks that the exit code keeps its sign in the line.
    summary.exitCode = -1;
    EXPECT_EQ(report::summaryLine(summary),
              "{\"type\":\"summary\",\"time\":\"t\",\"detectOnly\":true,\"filesExamined\":1,\"filesMalicious\":12,"
              "\"filesInfected\":2,"
              "\"filesMalwareOnly\":3,\"hostsRestored\":4,\"hostsNotRestored\":5,\"filesDisarmed\":6,"
              "\"startupValuesRemoved\":7,\"startupValuesRepaired\":8,\"servicesRemoved\":9,"
              "\"processesEnded\":10,\"errors\":11,\"filesNotExamined\":13,\"milliseconds\":1234,\"exitCode\":-1}\n");
}

} // namespace
