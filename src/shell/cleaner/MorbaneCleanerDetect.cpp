// The detection phase: the areas in a fixed order, stopping at the first that
// finds something.

#include "cleaner/MorbaneCleaner.h"

#include "cleaner/ConsoleLogSink.h"
#include "console/ConsoleMessages.h"
#include "engine/AdditionalPaths.h"
#include "engine/MessageTexts.h"

namespace text = engine::text;

namespace {

// The console line is bright white, and the same text goes to the log at INFO.
void foundLine(const std::wstring& text)
{
    consoleAndLogLine(ConsoleHandler::kBrightWhite, kLogInfo, text);
}

} // namespace

int MorbaneCleaner::detect()
{
    const int result = detectAreas();
    // Found and failed results pass through unchanged; only "not found" is turned into a failure.
    if (result == kThreatNotFound && !startupAreasExamined)
        return kFailed;
    return result;
}

int MorbaneCleaner::detectAreas()
{
    // Each area check can set status to kThreatFound. The first area that does so ends detection,
    // so the areas after it are never examined.
    detectionPhase = true;
    startPhase();
    // A failed build is only logged. The registry areas are still checked, and scanPredefinedPaths
    // later decides whether detection fails.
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
    ConsoleLogSink sink;
    // A path that cannot be walked is said, not counted.
    engine::walkAdditionalPaths({additionalPaths,
                                 [this](std::size_t i) { return scanPath(additionalPaths[i], false); },
                                 {},
                                 [this] { return status == kThreatFound; }},
                                engine::PathsPhase::Detection, sink);
    return status;
}
