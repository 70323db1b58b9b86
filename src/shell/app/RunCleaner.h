#pragma once
// The run sequence: version check, banner and system report, command line,
// single instance, detection, the removal question, cleaning and the closing
// message boxes. Returns the process exit code.

#include "app/WindowsVersion.h"
#include "cleaner/ICustomArgumentParser.h"
#include "cleaner/IUsermodeCleaner.h"

#include <functional>
#include <memory>
#include <string>

// The project's version (CMakeLists.txt).
constexpr const wchar_t* kProgramVersion = L"" MORBANE_VERSION;
constexpr const wchar_t* kBannerThreatName = L"Win32/Morbane";

enum ExitCode : int {
    kExitCleaned = 0, // cleaned, restart declined; or no log file
    kExitUsage = 1,
    kExitThreatNotFound = 2,
    kExitRestart = 5,
    kExitAnotherInstance = 6,
    kExitUnsupportedWindows = 8,
    kExitNotCleaned = 10, // detection failed, cleaning cancelled or failed
    kExitException = 255,
};

// One cleaner object seen through both of its interfaces.
struct CleanerParts {
    std::unique_ptr<IUsermodeCleaner> cleaner;
    ICustomArgumentParser* argumentParser = nullptr;
};

template <class Cleaner> CleanerParts makeCleanerParts()
{
    auto cleaner = std::make_unique<Cleaner>();
    ICustomArgumentParser* parser = cleaner.get();
    return CleanerParts{std::move(cleaner), parser};
}

// What the run sequence takes from its surroundings.
struct RunEnvironment {
    std::function<CleanerParts()> makeCleaner;
    std::function<void(VersionRecord&)> readVersion;
    // Names the single-instance mutex and starts the usage line.
    std::wstring programName;
};

// MorbaneCleaner, the real version and moduleFileName().
RunEnvironment defaultRunEnvironment();

int runCleaner(int argc, wchar_t** argv);
int runCleaner(int argc, wchar_t** argv, const RunEnvironment& environment);
