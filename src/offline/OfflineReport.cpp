#include "OfflineReport.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>

#include "os/Utf8.h"

namespace offline {

std::wstring reportTime()
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    const std::time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    char text[40];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_usec / 1000));
    return fileio::utf8ToWide(text);
}

bool OfflineReport::open(const std::wstring& path) { return writer_.open(path); }

void OfflineReport::start(const std::vector<std::wstring>& options, const std::vector<std::wstring>& paths)
{
    if (!isOpen())
        return;
    report::StartRecord record;
    record.time = reportTime();
    record.program = L"morbane-offline";
    record.version = L"1.0.0.4";
    record.options = options;
    record.paths = paths;
    writer_.writeLine(report::startLine(record));
}

void OfflineReport::event(report::EventRecord record)
{
    if (!isOpen())
        return;
    record.time = reportTime();
    writer_.writeLine(report::eventLine(record));
}

void OfflineReport::summary(const report::Figures& figures, bool detectOnly, int exitCode)
{
    if (!isOpen())
        return;
    report::SummaryRecord record;
    record.time = reportTime();
    record.figures = figures;
    record.detectOnly = detectOnly;
    record.milliseconds = uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count());
    record.exitCode = exitCode;
    writer_.writeLine(report::summaryLine(record));
}

} // namespace offline
