#include "app/Entry.h"

#include "app/ProgramName.h"
#include "app/Restart.h"
#include "app/RunCleaner.h"
#include "app/Wow64.h"
#include "log/ConsoleColor.h"
#include "console/ConsoleMessages.h"

#include <objbase.h>

std::wstring logFileName()
{
    return moduleFileName() + L"_" + logFileStamp() + L".log";
}

EntryEnvironment defaultEntryEnvironment()
{
    return EntryEnvironment{logFileName(), [](int argc, wchar_t** argv) { return runCleaner(argc, argv); },
                            [] { return restartWindows(); }};
}

int runProgram(int argc, wchar_t** argv, const EntryEnvironment& environment)
{
    // The result does not matter: COM stays as it is for the whole process.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    if (!theLog.open(environment.logPath)) {
        printToStandardOutput(GetStdHandle(STD_OUTPUT_HANDLE), L"Couldn't create log file!");
        return kExitCleaned;
    }
    setUpEnvironment();

    // The "Begin" and "End" records are inside the protected region too, so
    // that a log that fails on them ends the run like any other failed write.
    try {
        logLine(L"", L"Begin");
        const int code = environment.run(argc, argv);
        if (code == kExitRestart && !environment.restart())
            theConsole.prompt(L"Restart Failed", L"Couldn't restart the system. Please restart manually.",
                              PromptKind::Notice, PromptSeverity::Error);
        logLine(L"", L"End");
        theLog.close();
        return code;
    } catch (const LoggerException&) {
        // The log is what failed: nothing more goes into it. A report that
        // fails as well must not end the process any other way.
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
            logLine(L"", L"End (crash)");
        } catch (...) {
        }
    }
    return kExitException;
}
