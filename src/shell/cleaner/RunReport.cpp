/*
 * Keeps one report for the whole process and fills it from the run's findings, actions and tally.
 * open resets every piece of state and creates the file. The start record is written lazily: the
 * first event, or finish, writes it before its own line. Each event gets the current time and is
 * marked as a finding or an action. printSummary puts the figures on the console, with wording
 * that depends on whether cleaning started. finish writes the summary record and closes the file,
 * so nothing is written after it.
 */
#include "cleaner/RunReport.h"

#include "console/ConsoleMessages.h"
#include "log/Log.h"
#include "log/LogHex.h"
#include "os/LocalTime.h"

#include <cwchar>

namespace {

std::wstring figure(uint64_t value)
{
    return std::to_wstring(value);
}

} // namespace

RunReport::RunReport() : started_(std::chrono::steady_clock::now())
{
}

RunReport& theRunReport()
{
    // A function-local static, built on the first call; its start time is set again by open.
    static RunReport report;
    return report;
}

void RunReport::open(const std::wstring& path)
{
    // A new run: nothing of an earlier one (tests run several) carries over.
    writer_.close();
    // Reset before the open attempt, so a failed open leaves printSummary saying "not written".
    created_ = startWritten_ = false;
    tally_ = engine::RunTally{};
    start_ = report::StartRecord{};
    path_ = path;
    started_ = std::chrono::steady_clock::now();
    // The file is created after the clock restarts, so the time taken runs from this open.
    created_ = writer_.open(path);
    if (!created_) {
        logRecord(kLogWarning) << L"Couldn't create the report file '" << path << L"'; the run goes on without it. ("
                               << LogHex(static_cast<int64_t>(writer_.error())) << L")" << L"\r\n";
    }
}

void RunReport::write(const std::string& line, bool mayLog)
{
    // Nothing without a report (tests of the parts), nothing after it ended.
    if (!writer_.isOpen() || writer_.writeLine(line))
        return;
    // mayLog is false when the log itself has failed, so the warning is skipped rather than
    // written to a broken log.
    if (mayLog)
        logRecord(kLogWarning) << L"Couldn't write the report file '" << path_
                               << L"'; it ends with the last whole record. ("
                               << LogHex(static_cast<int64_t>(writer_.error())) << L")" << L"\r\n";
}

void RunReport::writeStart(bool mayLog)
{
    if (startWritten_)
        return;
    // Marked before writing, so a start line that fails to write is never tried again.
    startWritten_ = true;
    start_.time = report::timeNow();
    write(report::startLine(start_), mayLog);
}

void RunReport::finding(report::EventRecord record)
{
    writeStart();
    // Any isAction or time the caller set is overwritten here.
    record.isAction = false;
    record.time = report::timeNow();
    write(report::eventLine(record));
}

void RunReport::action(report::EventRecord record)
{
    writeStart();
    record.isAction = true;
    record.time = report::timeNow();
    write(report::eventLine(record));
}

uint64_t RunReport::milliseconds() const
{
    // The steady clock is not affected by wall-clock changes; the count runs from construction or
    // the last open.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count());
}

void RunReport::printSummary() const
{
    const report::Figures& f = figures();
    const uint64_t ms = milliseconds();
    wchar_t seconds[32];
    // For example, ms = 12345 prints "12.345 s", and ms = 5 prints "0.005 s" because %03u pads to
    // three digits.
    std::swprintf(seconds, sizeof(seconds) / sizeof(seconds[0]), L"%llu.%03u s",
                  static_cast<unsigned long long>(ms / 1000), static_cast<unsigned>(ms % 1000));
    blankLine();
    // cleaning() turns true once cleaningStarted was called; before that the figures describe what
    // cleaning would do.
    if (tally_.cleaning()) {
        plainLine(L"Summary:");
        plainLine(L"  Files examined: " + figure(f.filesExamined));
        plainLine(L"  Malicious files: " + figure(f.filesMalicious) + L" (infected: " + figure(f.filesInfected) +
                  L", malware only: " + figure(f.filesMalwareOnly) + L")");
        plainLine(L"  Hosts restored: " + figure(f.hostsRestored) + L", not restored: " + figure(f.hostsNotRestored));
        plainLine(L"  Files disarmed: " + figure(f.filesDisarmed));
        plainLine(L"  Startup values removed: " + figure(f.startupValuesRemoved) + L", repaired: " +
                  figure(f.startupValuesRepaired));
        plainLine(L"  Services removed: " + figure(f.servicesRemoved));
        plainLine(L"  Processes ended: " + figure(f.processesEnded));
    } else {
        plainLine(L"Summary (nothing was changed; detection stops at the first area with a finding):");
        plainLine(L"  Files examined: " + figure(f.filesExamined));
        plainLine(L"  Malicious files: " + figure(f.filesMalicious));
        plainLine(L"  Files that would be restored or disarmed: " + figure(f.filesDisarmed));
        plainLine(L"  Startup values that would be removed: " + figure(f.startupValuesRemoved) + L", repaired: " +
                  figure(f.startupValuesRepaired));
        plainLine(L"  Services that would be removed: " + figure(f.servicesRemoved));
    }
    plainLine(L"  Errors: " + figure(f.errors));
    plainLine(std::wstring(L"  Time taken: ") + seconds);
    // Open means the file was written in full. Created but no longer open means a write failed
    // part way. Never created means there is no report.
    if (writer_.isOpen())
        plainLine(L"  Report: " + path_);
    else if (created_)
        plainLine(L"  Report: " + path_ + L" (cut short: it could not be written to the end)");
    else
        plainLine(L"  Report: not written");
}

void RunReport::finish(int exitCode, bool mayLog)
{
    // Returns when no report was opened or finish already closed it, so a second call does
    // nothing.
    if (!writer_.isOpen())
        return;
    writeStart(mayLog);
    report::SummaryRecord summary;
    summary.time = report::timeNow();
    summary.figures = figures();
    summary.detectOnly = !tally_.cleaning();
    summary.milliseconds = milliseconds();
    summary.exitCode = exitCode;
    write(report::summaryLine(summary), mayLog);
    writer_.close();
}
