/*
 * Drives one cleaner run and turns each outcome into the process exit code. runCleaner checks the
 * Windows version, prints the banner and system report, parses the generic options and the
 * cleaner's own arguments, and refuses a second instance. It then keeps WoW64 file redirection off
 * through detection, cleaning and the closing prompts. The cleaner comes from the RunEnvironment
 * as CleanerParts, so one object answers argument parsing, threatName, detect and clean. Without
 * forced mode, only detection codes 0 and 2 are taken at their word and any other value ends as a
 * failed detection; after cleaning, only 3 counts as success.
 */
#include "app/RunCleaner.h"

#include "app/Banner.h"
#include "app/CommandLineOptions.h"
#include "app/ProgramName.h"
#include "app/SingleInstance.h"
#include "app/SystemInformation.h"
#include "app/Wow64.h"
#include "cleaner/MorbaneCleaner.h"
#include "cleaner/RunReport.h"
#include "console/ConsoleMessages.h"
#include "console/ConsoleProgressLine.h"

namespace {

// Result codes of detect and clean as this file reads them; values not listed here are handled as
// failures.
constexpr int kDetectionThreatFound = 0;
constexpr int kDetectionThreatNotFound = 2;
constexpr int kCleaningDone = 3;

// Returns kExitNotCleaned, so a detection that did not conclude is never reported as a clean
// system.
int detectionFailed(const std::wstring& threat)
{
    logLine(kLogInfo, L"Detection failed");
    theConsole.prompt(L"Error Occured", threat + L" was NOT removed and your system is still infected!",
                      PromptKind::Notice, PromptSeverity::Error);
    return kExitNotCleaned;
}

int threatNotFound(const std::wstring& threat)
{
    logLine(kLogInfo, threat + L" not found");
    theConsole.prompt(L"Threat Not Found", L"You don't have " + threat + L" in your system.", PromptKind::Notice,
                      PromptSeverity::Info);
    return kExitThreatNotFound;
}

// With NoCleaningMode the detection result is reported and nothing else
// happens: no removal question, no cleaning, no restart.
int reportWithoutCleaning(int detection, const std::wstring& threat, bool forced)
{
    // Found and failed detections both keep kExitNotCleaned, since nothing was removed.
    int code = kExitNotCleaned;
    if (detection == kDetectionThreatFound) {
        logLine(kLogInfo, threat + L" found");
    } else if (detection == kDetectionThreatNotFound) {
        threatNotFound(threat);
        // A forced run asked for cleaning, which did not happen.
        code = forced ? kExitNotCleaned : kExitThreatNotFound;
    } else {
        detectionFailed(threat);
    }
    logLine(kLogInfo, L"NoCleaningMode: nothing was changed.");
    return code;
}

// The options as "/s", "/f", "/d", "/n", and the other arguments as given.
void recordCommandLine(const CommandLineOptions& options)
{
    // Cleared first, so a second call within one process does not append the options again.
    report::StartRecord& start = theRunReport().startRecord();
    start.options.clear();
    // Options come out in the order of kCommandLineOptions, not in the order they were typed.
    for (const CommandLineOption& option : kCommandLineOptions)
        if (options.flags & option.flag)
            start.options.push_back(std::wstring(L"/") + option.letter);
    start.paths = options.arguments;
}

int cleanAndFinish(IUsermodeCleaner& cleaner, const std::wstring& threat)
{
    ConsoleProgressLine progress(theConsole, L"Removing " + threat + L" ...");
    progress.setPercent(0);
    // The progress line is handed to clean to move; only the returned code decides the outcome.
    const int cleaning = cleaner.clean(progress);
    logRecord(kLogInfo) << L"Cleaning status: " << cleaning << L"\r\n";

    if (cleaning != kCleaningDone) {
        // Anything but "cleaned" leaves the system infected.
        progress.failed();
        logLine(kLogInfo, L"Cleaning failed");
        theConsole.prompt(L"Threat Still Present", threat + L" was NOT removed and your system is still infected!",
                          PromptKind::Notice, PromptSeverity::Error);
        return kExitNotCleaned;
    }
    progress.done();
    // A yes returns kExitRestart; the restart itself is left to whatever receives that code.
    if (theConsole.prompt(L"System Restart Required", L"Do you want to Restart the PC now ?", PromptKind::Question,
                          PromptSeverity::Warning))
        return kExitRestart;
    theConsole.prompt(L"System Restart Required", L"Please restart your manually PC to finish the cleaning process.",
                      PromptKind::Notice, PromptSeverity::Warning);
    logLine(kLogInfo, L"Reboot canceled by user.");
    return kExitCleaned;
}

} // namespace

RunEnvironment defaultRunEnvironment()
{
    // The cleaner factory, readVersion from WindowsVersion.cpp and the executable's file name,
    // which also names the single-instance mutex.
    return RunEnvironment{&makeCleanerParts<MorbaneCleaner>, &readVersion, moduleFileName()};
}

int runCleaner(int argc, wchar_t** argv)
{
    return runCleaner(argc, argv, defaultRunEnvironment());
}

int runCleaner(int argc, wchar_t** argv, const RunEnvironment& environment)
{
    // The default readVersion zeroes the record first, so major version 0 means RtlGetVersion
    // could not be found; this exit comes before any output.
    VersionRecord version;
    environment.readVersion(version);
    if (version.info.dwMajorVersion == 0)
        return kExitUnsupportedWindows;
    // Stored as major.minor.build, e.g. 6.1.7601.
    theRunReport().startRecord().osVersion = std::to_wstring(version.info.dwMajorVersion) + L"." +
                                             std::to_wstring(version.info.dwMinorVersion) + L"." +
                                             std::to_wstring(version.info.dwBuildNumber);

    printBanner(kBannerThreatName, kProgramVersion);
    blankLine();
    dashLine();
    blankLine();
    logSystemInformation(version);
    blankLine();
    // versionClass 0 means the major.minor pair is not in kWindowsVersionClasses; the banner and
    // system report have already been shown.
    if (version.versionClass == 0) {
        consoleAndLogLine(ConsoleHandler::kLightRed, kLogError, L"Sorry but this Windows version is not supported!");
        return kExitUnsupportedWindows;
    }

    CommandLineOptions& options = CommandLineOptions::instance();
    const CleanerParts parts = environment.makeCleaner();
    // A true result from parse rejects the command line, and short-circuiting then skips the
    // cleaner's own parser.
    const bool accepted = !options.parse(argc, argv) && parts.argumentParser->parseArguments(options.arguments);
    // Applied and recorded even for a rejected command line.
    theConsole.setSilent(options.has(SilentMode));
    theConsole.setForced(options.has(ForcedMode));
    recordCommandLine(options);
    if (!accepted) {
        printUsageText(environment.programName);
        blankLine();
        parts.argumentParser->printUsage();
        blankLine();
        return kExitUsage;
    }

    const std::wstring threat = parts.cleaner->threatName();
    if (isAnotherInstanceRunning(environment.programName)) {
        // The box is skipped only when SilentMode is the one flag set; with any other flag added,
        // the prompt is still called.
        if (options.flags != SilentMode)
            theConsole.prompt(L"Another Instance Running", L"Another instance of the cleaner is already running.",
                              PromptKind::Notice, PromptSeverity::Error);
        return kExitAnotherInstance;
    }

    // Lives until runCleaner returns, so under WoW64 detection, cleaning and the closing prompts
    // all see the native system directories.
    const Wow64FsRedirectionGuard redirection;
    // Reached only by runs that passed every early exit above.
    theRunReport().writeStart();
    consoleAndLogLine(ConsoleHandler::kLightCyan, kLogInfo, L"Scanning for system infection...");
    dashLine();
    blankLine();
    // detect runs even in NoCleaningMode; only what follows differs.
    const int detection = parts.cleaner->detect();

    if (options.has(NoCleaningMode))
        return reportWithoutCleaning(detection, threat, options.has(ForcedMode));

    // Forced mode cleans whatever detect returned, a failed detection included.
    if (options.has(ForcedMode)) {
        logLine(kLogInfo, threat + L" forced clean");
    } else if (detection == kDetectionThreatNotFound) {
        return threatNotFound(threat);
    } else if (detection != kDetectionThreatFound) {
        // Only "not found" may tell the user the system is clean.
        return detectionFailed(threat);
    } else {
        logLine(kLogInfo, threat + L" found");
        // A no keeps the system untouched and returns kExitNotCleaned.
        if (!theConsole.prompt(threat + L" found in your system.", L"Do you want to remove it ?", PromptKind::Question,
                               PromptSeverity::Warning)) {
            theConsole.prompt(L"Threat Still Present", L"Your system is still infected!", PromptKind::Notice,
                              PromptSeverity::Warning);
            logLine(kLogInfo, L"Cleaning canceled by user");
            return kExitNotCleaned;
        }
    }
    return cleanAndFinish(*parts.cleaner, threat);
}
