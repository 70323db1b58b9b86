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
};

// moduleFileName() + "_" + logFileStamp() + ".log", in the working directory.
std::wstring logFileName();

// The real log name, runCleaner and restartWindows.
EntryEnvironment defaultEntryEnvironment();

int runProgram(int argc, wchar_t** argv, const EntryEnvironment& environment);
