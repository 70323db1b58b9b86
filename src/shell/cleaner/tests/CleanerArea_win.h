#pragma once
// What the cleaner's tests share: a cleaner whose inner operations the test
// may call, a variant handler that recognises the paths a test names, the
// profile directories and the system drive pointed at the test's own
// folders, the process-wide log captured, and the factory's samples.

#include "cleaner/MorbaneCleaner.h"
#include "cleaner/ProgressFront.h"
#include "console/ConsoleHandler.h"
#include "console/ConsoleProgressLine.h"
#include "log/tests/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/Factory.h"
#include "testsupport/SampleWriter.h"
#include "variants/IMorbaneVariant.h"

#include "testsupport/Narrow.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace cleanertest {

using testsupport::narrow;

// Sets an environment variable (or removes it, for nullopt) until destroyed.
class EnvironmentOverride {
public:
    EnvironmentOverride(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name)
    {
        const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
        if (needed > 0) {
            std::wstring old(needed, L'\0');
            old.resize(GetEnvironmentVariableW(name, old.data(), needed));
            saved_ = old;
        }
        SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~EnvironmentOverride() { SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr); }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> saved_;
};

// A handler that recognises the files its predicate accepts; clean reports
// a malware file without a host unless told otherwise.
class PathVariant : public IMorbaneVariant {
public:
    std::function<bool(const std::wstring&)> recognises;
    bool handles = true;
    int detectCalls = 0;

    bool detect(const std::wstring& path) override
    {
        ++detectCalls;
        return recognises && recognises(path);
    }
    bool clean(const std::wstring&, bool* hostRestored, bool* reserved, bool* handled) override
    {
        *hostRestored = false;
        *reserved = false;
        *handled = handles;
        return handles;
    }
};

// The cleaner with its inner operations and members open to the test.
class TestCleaner : public MorbaneCleaner {
public:
    // The four real handlers (those that exist).
    TestCleaner() { startupAreasExamined = true; }
    explicit TestCleaner(std::vector<std::unique_ptr<IMorbaneVariant>> handlers) : MorbaneCleaner(std::move(handlers))
    {
        startupAreasExamined = true;
    }

    using MorbaneCleaner::additionalPaths;
    using MorbaneCleaner::buildPredefinedPaths;
    using MorbaneCleaner::cleanOrDisarmFile;
    using MorbaneCleaner::detectionPhase;
    using MorbaneCleaner::disarmFile;
    using MorbaneCleaner::handleMalwareProcesses;
    using MorbaneCleaner::heldFiles;
    using MorbaneCleaner::hostRestored;
    using MorbaneCleaner::isMaliciousFile;
    using MorbaneCleaner::isMaliciousRunEntry;
    using MorbaneCleaner::lookedAt;
    using MorbaneCleaner::predefinedPaths;
    using MorbaneCleaner::processAction;
    using MorbaneCleaner::processFile;
    using MorbaneCleaner::processImagePath;
    using MorbaneCleaner::progressFront;
    using MorbaneCleaner::startupAreasExamined;
    using MorbaneCleaner::status;
    using MorbaneCleaner::walkPath;
};

// In front of the cleaning phase's progress line: keeps every percentage
// that cleaning shows, and shows it.
class PercentsShown : public ProgressFront {
public:
    void setPercent(ConsoleProgressLine& line, int percent) override
    {
        percents.push_back(percent);
        ProgressFront::setPercent(line, percent);
    }
    std::vector<int> percents;
};

inline std::vector<std::unique_ptr<IMorbaneVariant>> handlersOf(std::unique_ptr<IMorbaneVariant> handler)
{
    std::vector<std::unique_ptr<IMorbaneVariant>> handlers;
    handlers.push_back(std::move(handler));
    return handlers;
}

// A sample of the generation; the factory declines a few seeds, so the next
// one it builds is taken.
inline factory::Sample sampleOf(factory::Generation generation, uint64_t seed, const std::wstring& hostName,
                                bool malwareOnly = false)
{
    factory::SampleSpec recipe;
    recipe.generation = generation;
    recipe.seed = seed;
    recipe.layout = 1 + static_cast<uint32_t>(seed % factory::layoutCount(generation));
    recipe.malwareOnly = malwareOnly;
    recipe.host = factory::makeHostProgram(seed * 11 + 5, hostName, 0x1800);
    if (std::optional<factory::Sample> sample = factory::makeSampleTryingSeeds(recipe))
        return *sample;
    ADD_FAILURE() << "the factory built no sample of " << factory::generationName(generation);
    return factory::Sample();
}

inline factory::Sample basicSample(uint64_t seed, const std::wstring& hostName, bool malwareOnly = false)
{
    return sampleOf(factory::Generation::Basic, seed, hostName, malwareOnly);
}

// The test's folders: root/profile and root/allusers stand for the two
// profile directories, root/drive for the system drive. The console answers
// every question No (silent) unless a test says otherwise.
class CleanerArea : public ::testing::Test {
protected:
    CleanerArea()
        : profile_(folder(L"profile")), allUsers_(folder(L"allusers")), drive_(folder(L"drive")),
          userProfile_(L"USERPROFILE", profile_), allUsersProfile_(L"ALLUSERSPROFILE", allUsers_),
          systemDrive_(L"SystemDrive", drive_)
    {
        EXPECT_TRUE(log_.opened());
        theConsole.setSilent(true);
        theConsole.setForced(false);
    }
    ~CleanerArea() override
    {
        theConsole.setSilent(false);
        theConsole.setForced(false);
    }

    // root/relative, with its directories made.
    std::wstring folder(const std::wstring& relative)
    {
        const std::wstring path = root_.file(relative);
        CreateDirectoryW(path.c_str(), nullptr);
        return path;
    }
    std::wstring put(const std::wstring& path, const std::vector<uint8_t>& bytes)
    {
        EXPECT_TRUE(factory::writeBytes(factory::pathOf(path), bytes)) << narrow(path);
        return path;
    }
    static std::vector<uint8_t> bytesOf(const std::wstring& path)
    {
        const std::vector<unsigned char> bytes = readBytes(factory::pathOf(path));
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    static bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
    // The names in a directory that match the pattern (whole name).
    static std::vector<std::wstring> namesMatching(const std::wstring& directory, const std::wstring& pattern)
    {
        std::vector<std::wstring> names;
        const std::wregex re(pattern);
        WIN32_FIND_DATAW data;
        const HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do {
            if (std::regex_match(std::wstring(data.cFileName), re))
                names.push_back(data.cFileName);
        } while (FindNextFileW(find, &data));
        FindClose(find);
        std::sort(names.begin(), names.end());
        return names;
    }

    // The log records written so far: the text after "[time] - ".
    std::vector<std::wstring> records() const { return log_.records(); }
    int countOf(const std::wstring& record) const
    {
        const std::vector<std::wstring> all = records();
        return static_cast<int>(std::count(all.begin(), all.end(), record));
    }
    bool logged(const std::wstring& record) const { return countOf(record) > 0; }
    // Records that start with the prefix, in order.
    std::vector<std::wstring> recordsStartingWith(const std::wstring& prefix) const
    {
        std::vector<std::wstring> found;
        for (const std::wstring& record : records())
            if (record.compare(0, prefix.size(), prefix) == 0)
                found.push_back(record);
        return found;
    }
    // Position of the first record equal to text, -1 if none.
    int indexOf(const std::wstring& text) const
    {
        const std::vector<std::wstring> all = records();
        const auto it = std::find(all.begin(), all.end(), text);
        return it == all.end() ? -1 : static_cast<int>(it - all.begin());
    }

    // Runs detection and then the cleaning phase, as the run sequence does
    // (detection builds the predefined paths), and collects the percentages
    // that cleaning showed.
    int runClean(TestCleaner& cleaner, std::vector<int>* percents = nullptr)
    {
        cleaner.detect();
        PercentsShown shown;
        cleaner.progressFront = &shown;
        ConsoleProgressLine progress(theConsole, L"Removing Win32/Morbane ...");
        const int result = cleaner.clean(progress);
        cleaner.progressFront = nullptr;
        if (percents)
            *percents = shown.percents;
        return result;
    }

    TempDir root_;
    LogCapture log_;
    std::wstring profile_;
    std::wstring allUsers_;
    std::wstring drive_;

private:
    EnvironmentOverride userProfile_;
    EnvironmentOverride allUsersProfile_;
    EnvironmentOverride systemDrive_;
};

} // namespace cleanertest
