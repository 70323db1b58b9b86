// The detection phase: the areas in a fixed order, stopping at the first that
// finds something.

#include "cleaner/MorbaneCleaner.h"

#include "console/ConsoleMessages.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"

namespace text = engine::text;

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

    logLine(kLogInfo, text::kCheckingAutorunEntries);
    checkAutorunEntries();
    if (status == kThreatFound) {
        foundLine(L"Found malicious autorun entry.");
        return status;
    }
    logLine(kLogInfo, text::kCheckingWinlogonEntries);
    checkWinlogonEntries();
    if (status == kThreatFound) {
        foundLine(L"Found malicious winlogon entry.");
        return status;
    }
    logLine(kLogInfo, text::kCheckingServices);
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
            consoleAndLogLine(ConsoleHandler::kYellow, kLogWarning, engine::filled(text::kGivenPathNotScanned, {path}));
    }
    return status;
}
