#pragma once
// The cleaner for Win32/Morbane: it takes the paths named on the command line
// and runs the detection and cleaning phases over the system's areas.

#include "cleaner/ICustomArgumentParser.h"
#include "cleaner/IUsermodeCleaner.h"

#include <string>
#include <vector>

class MorbaneCleaner : public IUsermodeCleaner, public ICustomArgumentParser {
public:
    static constexpr const wchar_t* kThreatName = L"Win32/Morbane";

    // DetectionResult and CleaningResult values.
    static constexpr int kThreatFound = 0;
    static constexpr int kThreatNotFound = 2;
    static constexpr int kCleanedRestartAdvisable = 3;
    static constexpr int kFailed = 4;

    MorbaneCleaner() = default;
    ~MorbaneCleaner() override = default;
    MorbaneCleaner(const MorbaneCleaner&) = delete;
    MorbaneCleaner& operator=(const MorbaneCleaner&) = delete;

    int detect() override;
    int clean(ConsoleProgressLine& progress) override;
    std::wstring threatName() override;

    bool parseArguments(const std::vector<std::wstring>& arguments) override;
    void printUsage() override;

    const std::vector<std::wstring>& userPaths() const { return additionalPaths; }

private:
    bool detectionPhase = true;
    bool variantReserved = false;
    bool hostRestored = false;
    int status = kThreatNotFound;
    std::vector<std::wstring> predefinedPaths;
    std::vector<std::wstring> additionalPaths;
    std::vector<std::wstring> maliciousServices;
};
