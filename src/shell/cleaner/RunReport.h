#pragma once
// The run's report for fleets and its summary for people: the cleaner
// tells it every finding and action, the program driver opens it, writes
// the first record and, at the end, the summary and the last record. A
// report that cannot be written costs one WARNING line in the log and
// nothing else.

#include "engine/RunTally.h"
#include "report/ReportRecords.h"
#include "report/ReportWords.h"
#include "report/ReportWriter.h"

#include <chrono>
#include <string>

class RunReport {
public:
    RunReport();

    // Creates the report file. On failure one WARNING line in the log; the
    // run goes on without a report.
    void open(const std::wstring& path);

    // The first record, filled in as the run learns the machine and its
    // command line; writeStart writes it (once) with the time of the call,
    // and every other record makes sure it went first.
    report::StartRecord& startRecord() { return start_; }
    void writeStart(bool mayLog = true);

    // From the start of the cleaning phase on, findings are no longer what
    // the summary counts: actions are.
    void cleaningStarted() { tally_.cleaningStarted(); }

    void finding(report::EventRecord record);
    void action(report::EventRecord record);

    // What the summary counts, told by the cleaner at each of its steps.
    engine::RunTally& tally() { return tally_; }
    // The figures the summary shows: of the actions once cleaning started,
    // else of the findings (what cleaning would have done).
    const report::Figures& figures() const { return tally_.figures(); }

    // The summary lines on the console and in the log.
    void printSummary() const;
    // The last record; mayLog false when the log itself has failed.
    void finish(int exitCode, bool mayLog = true);

private:
    void write(const std::string& line, bool mayLog = true);
    uint64_t milliseconds() const;

    report::ReportWriter writer_;
    std::wstring path_;
    bool created_ = false;
    report::StartRecord start_;
    bool startWritten_ = false;
    engine::RunTally tally_;
    std::chrono::steady_clock::time_point started_;
};

// Process-wide, like the log; the entry point opens it beside the log.
RunReport& theRunReport();
