#pragma once
// The run's JSON Lines report, as the Windows program writes it: a start
// record, one record per finding and per action, and the summary last.
// Without a report file every call does nothing.

#include <chrono>
#include <string>
#include <vector>

#include "report/ReportRecords.h"
#include "report/ReportWriter.h"

namespace offline {

class OfflineReport {
public:
    // Creates the file (never an existing one); false when it cannot.
    bool open(const std::wstring& path);
    bool isOpen() const { return writer_.isOpen(); }

    void start(const std::vector<std::wstring>& options, const std::vector<std::wstring>& paths);
    // Fills in the time and writes the finding or action.
    void event(report::EventRecord record);
    void summary(const report::Figures& figures, bool detectOnly, int exitCode);

private:
    report::ReportWriter writer_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

} // namespace offline
