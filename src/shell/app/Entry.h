#pragma once
// The program's outer frame: COM, the log file and its "Begin" and "End"
// records, the run sequence inside a protected region, the restart, and the
// exit code.

#include <functional>
#include <string>

struct EntryEnvironment {
    std::wstring logPath;
    std::function<int(int, wchar_t**)> run;
    std::function<bool()> restart;
    // The run's report (JSON Lines) and its summary at the end; none when
    // empty.
    std::wstring reportPath;
};

// moduleFileName() + "_" + logFileStamp() + ".log", in the working directory.
std::wstring logFileName();

// The report beside the log: the log's name with ".jsonl" for ".log".
std::wstring reportFileName(const std::wstring& logName);

// The real log and report names, runCleaner and restartWindows.
EntryEnvironment defaultEntryEnvironment();

int runProgram(int argc, wchar_t** argv, const EntryEnvironment& environment);
