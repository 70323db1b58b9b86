#include "app/Entry.h"

#include "app/ProgramName.h"
#include "app/Restart.h"
#include "app/RunCleaner.h"
#include "app/SystemInformation.h"
#include "app/Wow64.h"
#include "cleaner/RunReport.h"
#include "log/ConsoleColor.h"
#include "console/ConsoleMessages.h"

#include <objbase.h>

std::wstring logFileName()
{
    return moduleFileName() + L"_" + logFileStamp() + L".log";
}

std::wstring reportFileName(const std::wstring& logName)
{
    const std::wstring suffix = L".log";
    if (logName.size() >= suffix.size() && logName.compare(logName.size() - suffix.size(), suffix.size(), suffix) == 0)
        return logName.substr(0, logName.size() - suffix.size()) + L".jsonl";
    return logName + L".jsonl";
}

EntryEnvironment defaultEntryEnvironment()
{
    const std::wstring log = logFileName();
    return EntryEnvironment{log, [](int argc, wchar_t** argv) { return runCleaner(argc, argv); },
                            [] { return restartWindows(); }, reportFileName(log)};
}

namespace {

// What the report's first record knows before the run sequence starts.
void openReport(const std::wstring& path)
{
    RunReport& report = theRunReport();
    report.open(path);
    report::StartRecord& start = report.startRecord();
    start.program = L"MorbaneCleaner";
    start.version = kProgramVersion;
    start.wow64 = isWow64Process();
    start.machineGuid = machineGuid();
    start.computerName = computerName();
}

} // namespace

int runProgram(int argc, wchar_t** argv, const EntryEnvironment& environment)
{
    // The result does not matter: COM stays as it is for the whole process.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    // Created new: a name someone put there first (a link) is never followed.
    if (!theLog.openNew(environment.logPath)) {
        printToStandardOutput(GetStdHandle(STD_OUTPUT_HANDLE), L"Couldn't create log file!");
        return kExitCleaned;
    }
    setUpEnvironment();

    // The "Begin" and "End" records are inside the protected region too, so
    // that a log that fails on them ends the run like any other failed write.
    try {
        logLine(L"", L"Begin");
        if (!environment.reportPath.empty())
            openReport(environment.reportPath);
        const int code = environment.run(argc, argv);
        if (code == kExitRestart && !environment.restart())
            theConsole.prompt(L"Restart Failed", L"Couldn't restart the system. Please restart manually.",
                              PromptKind::Notice, PromptSeverity::Error);
        if (!environment.reportPath.empty()) {
            theRunReport().printSummary();
            theRunReport().finish(code);
        }
        logLine(L"", L"End");
        theLog.close();
        return code;
    } catch (const LoggerException&) {
        // The log is what failed: nothing more goes into it. A report that
        // fails as well must not end the process any other way.
        theRunReport().finish(kExitException, false);
        try {
            theConsole.prompt(L"Error occured", L"This may be caused by lack of memory on hard drive.",
                              PromptKind::Notice, PromptSeverity::Error);
        } catch (...) {
        }
    } catch (...) {
        try {
            consoleLine(ConsoleHandler::kLightRed, L"Fatal error occured, consult support.");
        } catch (...) {
        }
        try {
            logLine(kLogError, L"Fatal error occured, consult support.");
            theRunReport().finish(kExitException);
            logLine(L"", L"End (crash)");
        } catch (...) {
            theRunReport().finish(kExitException, false);
        }
    }
    return kExitException;
}
