// The detection phase: the areas in a fixed order, stopping at the first that
// finds something.

#include "cleaner/MorbaneCleaner.h"

#include "console/ConsoleMessages.h"

namespace {

void foundLine(const std::wstring& text)
{
    consoleAndLogLine(ConsoleHandler::kBrightWhite, kLogInfo, text);
}

} // namespace

int MorbaneCleaner::detect()
{
    const int result = detectAreas();
    if (result == kThreatNotFound && !startupAreasExamined)
        return kFailed;
    return result;
}

int MorbaneCleaner::detectAreas()
{
    detectionPhase = true;
    startPhase();
    if (!buildPredefinedPaths())
        logLine(kLogError, L"Couldn't build up predefined paths list.");

    logLine(kLogInfo, L"Checking autorun entries...");
    checkAutorunEntries();
    if (status == kThreatFound) {
        foundLine(L"Found malicious autorun entry.");
        return status;
    }
    logLine(kLogInfo, L"Checking winlogon entries...");
    checkWinlogonEntries();
    if (status == kThreatFound) {
        foundLine(L"Found malicious winlogon entry.");
        return status;
    }
    logLine(kLogInfo, L"Checking installed services...");
    checkServices();
    if (status == kThreatFound) {
        foundLine(L"Found malicious service.");
        return status;
    }
    logLine(kLogInfo, L"Scanning predefined paths...");
    if (!scanPredefinedPaths())
        return kFailed;
    if (status == kThreatFound) {
        foundLine(L"Found malicious files in one of the predefined paths.");
        return status;
    }

    // Here it holds only the existing paths named on the command line.
    if (additionalPaths.empty())
        return kThreatNotFound;
    logLine(kLogInfo, L"Final stage of detection - scanning additional paths.");
    for (std::size_t i = 0; i < additionalPaths.size(); ++i) {
        const std::wstring path = additionalPaths[i];
        consoleAndLogLine(ConsoleHandler::kBrightWhite, kLogInfo, L"Scanning of: '" + path + L"'");
        if (status == kThreatFound) {
            foundLine(L"Infected files have been found.");
            return status;
        }
        if (!scanPath(path, false))
            consoleAndLogLine(ConsoleHandler::kYellow, kLogWarning,
                              L"Scanning of provided path has failed: '" + path + L"'");
    }
    return status;
}
