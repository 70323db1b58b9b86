// The summary's figures from a run's steps: what each outcome of a file's
// cleaning adds (the engine's own clean over fake files and handlers), the
// startup values, services and processes, and the switch from the findings
// of a look to the actions of a clean.

#include "engine/RunTally.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/FileCleaning.h"
#include "engine/tests/EngineFakes.h"
#include "report/ReportWords.h"

namespace {

using engine::RunTally;
using enginetest::FakeHeldFile;
using enginetest::FakeProcesses;
using enginetest::FakeSink;
using enginetest::FakeVariant;

// The figures that are not zero, in the summary record's order.
std::string nonZero(const report::Figures& f)
{
    // Names pair with Figures fields in the summary record's order, so an expected string lists
    // only the nonzero figures in that order, e.g. "malicious=1 errors=1".
    const std::pair<const char*, uint64_t> figures[] = {{"examined", f.filesExamined},
                                                        {"malicious", f.filesMalicious},
                                                        {"infected", f.filesInfected},
                                                        {"malwareOnly", f.filesMalwareOnly},
                                                        {"restored", f.hostsRestored},
                                                        {"notRestored", f.hostsNotRestored},
                                                        {"disarmed", f.filesDisarmed},
                                                        {"valuesRemoved", f.startupValuesRemoved},
                                                        {"valuesRepaired", f.startupValuesRepaired},
                                                        {"services", f.servicesRemoved},
                                                        {"processes", f.processesEnded},
                                                        {"errors", f.errors},
                                                        {"notExamined", f.filesNotExamined}};
    // Stays empty when every figure is zero, which the tests compare with "".
    std::string text;
    for (const auto& [name, value] : figures)
        if (value != 0)
            text += (text.empty() ? "" : " ") + std::string(name) + "=" + std::to_string(value);
    return text;
}

// Sets only area, action and key; the tally's counting of findings rests on these three.
report::EventRecord finding(report::Area area, const wchar_t* action, const std::wstring& key = L"")
{
    report::EventRecord record;
    record.area = area;
    record.action = action;
    record.key = key;
    return record;
}

const wchar_t* const kApp = L"C:\\In\\app.exe";

struct FileCase {
    const char* what;
    const wchar_t* path;
    // Alters the fake file or variant before cleaning. An empty lambda means the default fakes,
    // under which the host is found, written and disarmed.
    std::function<void(FakeHeldFile&, FakeVariant&)> arrange;
    const char* figures;
};

TEST(RunTally, EachOutcomeOfAFilesCleaningGivesItsFigures)
{
    // clang-format off
    const FileCase cases[] = {
        {"restored", kApp, [](FakeHeldFile&, FakeVariant&) {},
         "malicious=1 infected=1 restored=1 disarmed=1"},
        {"host found, not written", kApp, [](FakeHeldFile&, FakeVariant& v) { v.succeeds = false; },
         "malicious=1 infected=1 notRestored=1 disarmed=1 errors=1"},
        {"malware only", kApp, [](FakeHeldFile&, FakeVariant& v) { v.host = false; },
         "malicious=1 malwareOnly=1 disarmed=1"},
        {"disarm failed", kApp, [](FakeHeldFile& f, FakeVariant& v) { v.host = false; f.renameErrors = {2}; },
         "malicious=1 malwareOnly=1 errors=1"},
        {"restored, disarm failed", kApp, [](FakeHeldFile& f, FakeVariant&) { f.renameErrors = {2}; },
         "malicious=1 infected=1 restored=1 errors=1"},
        // Kept its name: disarmed already, nothing renamed.
        {"named .virus", L"C:\\In\\app.exe.virus", [](FakeHeldFile&, FakeVariant&) {},
         "malicious=1 infected=1 restored=1"},
        {"no layout fitted", kApp, [](FakeHeldFile&, FakeVariant& v) { v.handles = false; v.succeeds = false; },
         "malicious=1 errors=1"},
        {"replaced since the look", kApp, [](FakeHeldFile& f, FakeVariant&) { f.unchanged = false; },
         "malicious=1 errors=1"},
    };
    // clang-format on
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHeldFile file(c.path);
        FakeVariant variant;
        FakeProcesses processes;
        FakeSink sink;
        c.arrange(file, variant);
        RunTally tally;
        // cleaningStarted comes first so fileCleaned counts as a cleaning action. Each case uses a
        // fresh tally, so figures never carry over. A failed rename (renameErrors {2}) drops
        // disarmed and adds an error; a file changed since the look gives only malicious and an
        // error.
        tally.cleaningStarted();
        tally.fileCleaned(engine::cleanOrDisarmFile(&variant, false, file, &processes, sink));
        EXPECT_EQ(nonZero(tally.figures()), c.figures);
    }
}

TEST(RunTally, StartupValuesServicesAndProcessesWhenCleaning)
{
    RunTally tally;
    tally.cleaningStarted();
    // The first argument picks removed or repaired, the second success. These three calls give
    // valuesRemoved=1, valuesRepaired=1 and one error.
    tally.startupValueChanged(true, true);
    tally.startupValueChanged(false, true);
    tally.startupValueChanged(true, false);
    tally.processEnded();
    // Queued twice: removed once, and the second attempt failing is no error;
    // another service that could not be removed is one.
    tally.serviceRemoved(L"Abcdefgh", true);
    // Names match regardless of case, so the three Abcdefgh spellings count one service. The
    // failed second attempt adds no error because the service was already removed. errors=3 is the
    // failed startup value plus both Qwertyui failures.
    tally.serviceRemoved(L"ABCDEFGH", false);
    tally.serviceRemoved(L"abcdefgh", true);
    tally.serviceRemoved(L"Qwertyui", false);
    tally.serviceRemoved(L"Qwertyui", false);
    EXPECT_EQ(nonZero(tally.figures()), "valuesRemoved=1 valuesRepaired=1 services=1 processes=1 errors=3");
}

TEST(RunTally, ALookCountsItsFindingsThenCleaningItsActions)
{
    RunTally tally;
    const std::wstring service = L"\\Registry\\Machine\\SYSTEM\\ControlSet001\\Services\\Abcdefgh";
    const report::EventRecord findings[] = {
        finding(report::Area::File, reportword::kCleanFile),
        finding(report::Area::RunValue, reportword::kDelete),
        finding(report::Area::WinlogonValue, reportword::kRepair),
        finding(report::Area::WinlogonValue, reportword::kDelete),
        // The same service seen twice (two pieces, two views) counts once;
        // another control set's key is another.
        finding(report::Area::Service, reportword::kDelete, service),
        finding(report::Area::Service, reportword::kDelete, service),
        finding(report::Area::Service, reportword::kDelete,
                L"\\Registry\\Machine\\SYSTEM\\ControlSet002\\Services\\Abcdefgh"),
    };
    // Before cleaning, found() counts by area and action. The file finding gives malicious=1 and
    // disarmed=1. Both a Run delete and a Winlogon delete add to valuesRemoved, giving 2, and the
    // Winlogon repair gives valuesRepaired=1. The three service records hold two distinct keys, so
    // services=2.
    for (const report::EventRecord& f : findings)
        tally.found(f);
    tally.fileExamined();
    tally.fileExamined();
    tally.nameNotExamined();
    tally.error();
    EXPECT_FALSE(tally.cleaning());
    EXPECT_EQ(nonZero(tally.figures()),
              "examined=2 malicious=1 disarmed=1 valuesRemoved=2 valuesRepaired=1 services=2 errors=1 notExamined=1");

    // Cleaning starts from nothing; what it finds again no longer counts.
    tally.cleaningStarted();
    // cleaningStarted zeroes every figure, including examined and errors.
    EXPECT_EQ(nonZero(tally.figures()), "");
    for (const report::EventRecord& f : findings)
        tally.found(f);
    tally.fileExamined();
    tally.nameNotExamined();
    tally.error();
    tally.startupValueChanged(true, true);
    tally.serviceRemoved(L"Abcdefgh", true);
    EXPECT_TRUE(tally.cleaning());
    // Only calls made after cleaning started count; the repeated findings add nothing.
    EXPECT_EQ(nonZero(tally.figures()), "examined=1 valuesRemoved=1 services=1 errors=1 notExamined=1");
}

} // namespace
