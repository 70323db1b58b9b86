// morbane-offline: cleans a Windows volume mounted read-write at ROOT from
// Linux (a rescue system), registry hives included.

#include <clocale>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>
#include <unistd.h>

#include "OfflineCleaner.h"
#include "OfflineLog.h"
#include "log/Log.h"
#include "log/LoggerException.h"
#include "os/Utf8.h"

namespace {

// NotAllExamined and FoundNotCleaned share 10; 255 comes only from main, when a caught exception
// ends the run.
constexpr int kExitCleaned = 0;
constexpr int kExitUsage = 1;
constexpr int kExitThreatNotFound = 2;
constexpr int kExitNotCleaned = 10;
constexpr int kExitException = 255;

constexpr const char* kUsage =
    "usage: morbane-offline [--clean] [--log FILE] [--report FILE] [--whole-volume] ROOT [PATH...]\n"
    "\n"
    "Looks for Win32/Morbane on the Windows volume mounted at ROOT: the Run values\n"
    "of the machine and of every user, the Winlogon values and the services of\n"
    "every control set (from the registry hives), every profile folder, the PATHs\n"
    "given (relative to ROOT, or as C:\\... paths) and, with --whole-volume, the\n"
    "whole volume. Links on the volume are never followed.\n"
    "\n"
    "  --clean         restore the host programs beside the infected files, disarm\n"
    "                  the malware files (renamed to ...virus), remove or repair the\n"
    "                  registry entries; each changed hive's old file is kept beside\n"
    "                  it, and a hive Windows did not leave consistent is never\n"
    "                  written. Without --clean nothing on the volume changes\n"
    "                  (mount it read-only for a look all the same).\n"
    "  --log FILE      the log (UTF-8, a new file); by default\n"
    "                  morbane-offline.<time>.<pid>.log in the current folder\n"
    "  --report FILE   also write the JSON Lines report to FILE (a new file)\n"
    "  --whole-volume  also walk the whole volume\n"
    "  --help          this text\n"
    "\n"
    "Exit codes: 0 found and cleaned, 2 nothing found, 10 found and not cleaned\n"
    "(always so without --clean) or not everything examined, 1 usage or ROOT not\n"
    "opened.\n";

std::wstring wide(const char* text)
{
    // Takes the argument bytes to be UTF-8.
    return fileio::utf8ToWide(text);
}

std::wstring defaultLogName()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[96];
    // Year, month and day, then the time to the second, then the process id, so two runs in the
    // same second still get different names. 96 characters hold the longest possible result.
    std::snprintf(name, sizeof(name), "morbane-offline.%04d%02d%02d.%02d%02d%02d.%d.log", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(::getpid()));
    return wide(name);
}

int run(int argc, char** argv)
{
    offline::OfflineOptions options;
    std::wstring logPath;
    std::wstring reportPath;
    std::vector<std::wstring> optionWords;
    bool haveRoot = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every word longer than "-" that starts with '-' is kept for the report before it is
        // judged, unknown ones included. The value after --log or --report is consumed without
        // being kept.
        if (a.size() > 1 && a[0] == '-')
            optionWords.push_back(wide(argv[i]));
        // Prints the usage and returns 0 at once, whatever words follow.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitCleaned;
        }
        if (a == "--clean") {
            options.clean = true;
        } else if (a == "--whole-volume") {
            options.wholeVolume = true;
        } else if (a == "--log" && i + 1 < argc) {
            logPath = wide(argv[++i]);
        } else if (a == "--report" && i + 1 < argc) {
            reportPath = wide(argv[++i]);
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            std::fprintf(stderr, "morbane-offline: unknown option '%s'\n%s", a.c_str(), kUsage);
            return kExitUsage;
        } else if (!haveRoot) {
            options.root = wide(argv[i]);
            haveRoot = true;
        } else {
            options.paths.push_back(wide(argv[i]));
        }
    }
    // An empty ROOT argument counts as missing.
    if (!haveRoot || options.root.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (logPath.empty())
        logPath = defaultLogName();
    // Opened before anything is examined, so a log that cannot be created stops the run with exit
    // code 1 before the volume is touched.
    if (!theLog.openUtf8(logPath)) {
        std::fprintf(stderr, "morbane-offline: couldn't create the log file (it must not exist yet)\n");
        return kExitUsage;
    }
    offline::OfflineReport report;
    // A report file is opened only when --report was given.
    if (!reportPath.empty() && !report.open(reportPath)) {
        std::fprintf(stderr, "morbane-offline: couldn't create the report file (it must not exist yet)\n");
        return kExitUsage;
    }
    offline::note(L"", L"Begin");
    report.start(optionWords, options.paths);
    offline::note(kLogInfo, L"Volume: '" + options.root + L"'" + (options.clean ? L", cleaning" : L", detection only"));

    offline::OfflineCleaner cleaner(options, report);
    // Stays 1 for NotStarted, the outcome in which the cleaner did not get to examine the volume.
    int code = kExitUsage;
    switch (cleaner.run()) {
    case offline::Outcome::NothingFound:
        code = kExitThreatNotFound;
        offline::say(L"Nothing of the threat found.");
        break;
    case offline::Outcome::NotAllExamined:
        code = kExitNotCleaned;
        offline::say(L"Nothing of the threat found, but not everything could be examined; see the log.");
        break;
    case offline::Outcome::FoundNotCleaned:
        code = kExitNotCleaned;
        offline::say(options.clean ? L"The threat was found and not everything could be cleaned." :
                                     L"The threat was found; run with --clean to remove it.");
        break;
    case offline::Outcome::Cleaned:
        code = kExitCleaned;
        offline::say(L"The threat was found and cleaned.");
        break;
    case offline::Outcome::NotStarted: code = kExitUsage; break;
    }
    // The summary receives the final exit code and whether this was a detection-only run, so the
    // report states both.
    report.summary(cleaner.figures(), !options.clean, code);
    offline::note(L"", L"End");
    theLog.close();
    offline::say(L"Log: " + logPath);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // Letter case of names beyond ASCII, as the volume's names need it.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // Only failures of the log and out-of-memory errors become exit code 255; any other exception
    // is not caught here.
    try {
        return run(argc, argv);
    } catch (const LoggerException&) {
        std::fprintf(stderr, "morbane-offline: the log could not be written\n");
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "morbane-offline: out of memory\n");
    }
    return kExitException;
}
