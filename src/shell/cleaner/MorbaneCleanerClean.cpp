// The cleaning phase: every area in a fixed order, whatever detection found.

#include "cleaner/MorbaneCleaner.h"

#include "cleaner/ConsoleLogSink.h"
#include "cleaner/ProgressFront.h"
#include "cleaner/RunReport.h"
#include "console/ConsoleHandler.h"
#include "console/ConsoleMessages.h"
#include "engine/AdditionalPaths.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "console/ConsoleProgressLine.h"
#include "paths/Environment.h"
#include "platform/SystemPaths.h"

#include <algorithm>

using engine::filled;
namespace text = engine::text;

namespace {

// More counted failures than this make the cleaning fail.
constexpr unsigned kToleratedErrors = 3;

} // namespace

// The percentage goes through progressFront when a test has set one; otherwise it goes straight to
// the line.
void MorbaneCleaner::showProgress(ConsoleProgressLine& progress, int percent)
{
    if (progressFront)
        progressFront->setPercent(progress, percent);
    else
        progress.setPercent(percent);
}

// Cleaning acts on every area whatever detection returned. It fails at once if the predefined
// paths fail. It also fails when more than kToleratedErrors failures are counted or the startup
// areas were not examined. Otherwise it returns kCleanedRestartAdvisable.
int MorbaneCleaner::clean(ConsoleProgressLine& progress)
{
    detectionPhase = false;
    // With detectionPhase now false, the shared area operations act instead of only recording.
    // startPhase forgets what detection walked and judged, so each folder and file is handled
    // again in this phase.
    startPhase();
    theRunReport().cleaningStarted();
    unsigned errors = 0;
    logLine(L"", text::kCleaningPhase);

    showProgress(progress, 10);
    plainLine(L"Suspending running malware processes...");
    // A failure is counted and cleaning goes on. The processes are terminated only later, after
    // the predefined paths are cleaned.
    if (!handleMalwareProcesses(ProcessAction::Suspend, nullptr)) {
        logLine(kLogWarning, L"Couldn't suspend malicious processes. Proceeding anyway...");
        ++errors;
    }

    showProgress(progress, 18);
    plainLine(L"Cleaning installed services...");
    // The names checkServices leaves in maliciousServices are stopped and deleted by the loop
    // below.
    checkServices();
    for (std::size_t i = 0; i < maliciousServices.size(); ++i) {
        const std::wstring name = maliciousServices[i];
        const bool deleted = stopAndDeleteService(name);
        if (deleted)
            logLine(kLogInfo, filled(text::kServiceDeleted, {name}));
        else
            logLine(kLogError, filled(text::kServiceNotDeleted, {name}));
        // Each service gives one action record, Done or Failed, plus a tally entry. A failed
        // deletion is logged and reported but not counted in errors.
        report::EventRecord record;
        record.area = report::Area::Service;
        record.name = name;
        record.action = reportword::kStopAndDelete;
        record.result = deleted ? reportword::kDone : reportword::kFailed;
        theRunReport().tally().serviceRemoved(name, deleted);
        theRunReport().action(std::move(record));
    }
    // Emptied so a later pass starts with no names left over.
    maliciousServices.clear();

    showProgress(progress, 29);
    plainLine(L"Cleaning autorun entries...");
    checkAutorunEntries();

    showProgress(progress, 42);
    plainLine(L"Cleaning winlogon entries...");
    checkWinlogonEntries();

    plainLine(L"Cleaning local user's directory...");
    showProgress(progress, 55);
    // A failure here returns kFailed at once, skipping process termination, the additional paths
    // and the drive walk.
    if (!scanPredefinedPaths()) {
        logLine(kLogError, L"Cleaning of the predefined paths has failed.");
        return kFailed;
    }

    showProgress(progress, 67);
    plainLine(L"Terminating running malware processes...");
    if (!handleMalwareProcesses(ProcessAction::Terminate, nullptr)) {
        logLine(kLogError, L"Couldn't terminate malicious processes. Proceeding anyway...");
        ++errors;
    }

    if (!additionalPaths.empty()) {
        plainLine(L"Scanning additional paths... This may take a while.");
        ConsoleLogSink sink;
        // Unlike detection, the count the walk returns adds to errors. For path index i the line
        // shows 67 + min(i + 1, 22): the first path shows 68, and the 22nd and later show 89, just
        // under the 90 set after the walk.
        errors += engine::walkAdditionalPaths(
            {additionalPaths,
             [this](std::size_t i) { return scanPath(additionalPaths[i], false); },
             [&](std::size_t i) { showProgress(progress, 67 + static_cast<int>(std::min<std::size_t>(i + 1, 22))); },
             {}},
            engine::PathsPhase::Cleaning, sink);
    }

    showProgress(progress, 90);
    const std::wstring driveRoot = getEnvironmentVariable(L"SystemDrive") + L"\\";
    // Declining skips the whole-volume walk without counting anything.
    if (theConsole.prompt(L"System's drive is required to be scanned: '" + driveRoot + L"'.",
                          L"This might take a longer while. Do you want to scan that drive?", PromptKind::Question,
                          PromptSeverity::Warning)) {
        plainLine(L"Scanning entire volume: [" + driveRoot + L"]. Please be patient.");
        int depth = 0;
        // What the whole-volume walk finds is its own report; its result
        // does not count.
        if (buildPredefinedPaths())
            walkPath(driveRoot, true, depth, false);
    }

    // For example, four counted failures fail the cleaning, while three still pass.
    if (errors > kToleratedErrors)
        return kFailed;
    // Without the startup entries and services the threat may still start.
    if (!startupAreasExamined)
        return kFailed;
    return kCleanedRestartAdvisable;
}
