/*
 * Writes the run's report lines through a ReportWriter and stamps each record with the current
 * time; every call returns without writing when no file is open.
 */
#include "OfflineReport.h"

#include "report/ReportWords.h"

namespace offline {

bool OfflineReport::open(const std::wstring& path)
{
    return writer_.open(path);
}

void OfflineReport::start(const std::vector<std::wstring>& options, const std::vector<std::wstring>& paths)
{
    if (!isOpen())
        return;
    report::StartRecord record;
    record.time = report::timeNow();
    record.program = L"morbane-offline";
    record.version = L"" MORBANE_VERSION; // the project's (CMakeLists.txt)
    record.options = options;
    record.paths = paths;
    writer_.writeLine(report::startLine(record));
}

void OfflineReport::event(report::EventRecord record)
{
    if (!isOpen())
        return;
    record.time = report::timeNow();
    writer_.writeLine(report::eventLine(record));
}

void OfflineReport::summary(const report::Figures& figures, bool detectOnly, int exitCode)
{
    if (!isOpen())
        return;
    report::SummaryRecord record;
    record.time = report::timeNow();
    record.figures = figures;
    record.detectOnly = detectOnly;
    // Elapsed time since the OfflineReport was constructed, taken from the steady clock so that
    // wall-clock changes do not skew it; 1.5 s gives 1500.
    record.milliseconds = uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count());
    record.exitCode = exitCode;
    writer_.writeLine(report::summaryLine(record));
}

} // namespace offline
