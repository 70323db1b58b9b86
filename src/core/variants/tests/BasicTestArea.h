#pragma once
// What the basic handler's tests share: a directory for the samples, a
// directory that stands in for the temporary directory (so every scratch
// file the handler makes lands where the test can see it), the process-wide
// log opened on a file of its own, and the factory's basic samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "log/tests/LogCapture.h"
#include "testsupport/TempDir.h"
#include "os/Utf8.h"
#include "testsupport/Factory.h"
#include "testsupport/SampleWriter.h"
#include "variants/MorbaneVariantBasic.h"

namespace basictest {

// Points the temporary directory of this process at dir until destroyed.
class TempDirectoryOverride {
public:
    explicit TempDirectoryOverride(const std::wstring& dir)
    {
#ifdef _WIN32
        for (const wchar_t* name : {L"TMP", L"TEMP"}) {
            const wchar_t* old = _wgetenv(name);
            saved_.push_back({name, old ? std::optional<std::wstring>(old) : std::nullopt});
            _wputenv((std::wstring(name) + L"=" + dir).c_str());
        }
#else
        const char* old = std::getenv("TMPDIR");
        savedPosix_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TMPDIR", factory::utf8Of(dir).c_str(), 1);
#endif
    }
    ~TempDirectoryOverride()
    {
#ifdef _WIN32
        for (const auto& entry : saved_)
            _wputenv((entry.first + L"=" + entry.second.value_or(L"")).c_str());
#else
        if (savedPosix_)
            setenv("TMPDIR", savedPosix_->c_str(), 1);
        else
            unsetenv("TMPDIR");
#endif
    }
    TempDirectoryOverride(const TempDirectoryOverride&) = delete;
    TempDirectoryOverride& operator=(const TempDirectoryOverride&) = delete;

private:
#ifdef _WIN32
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
#else
    std::optional<std::string> savedPosix_;
#endif
};

// The outputs of one clean.
struct CleanResult {
    bool result = false;
    bool hostRestored = false;
    bool reserved = false;
    bool handled = false;
    std::optional<report::RestoredHostInfo> host;
};

class BasicArea : public ::testing::Test {
protected:
    BasicArea() : samplesDir_(wideOf(samples_.path())), tempOverride_(wideOf(scratch_.path()))
    {
        EXPECT_TRUE(log_.opened());
    }

    // Writes bytes as samples/name and returns the path.
    std::wstring put(const std::wstring& name, const std::vector<uint8_t>& bytes)
    {
        const std::wstring path = sampleFile(name);
        EXPECT_TRUE(factory::writeBytes(factory::pathOf(path), bytes));
        return path;
    }
    std::vector<uint8_t> bytesOf(const std::wstring& path) const
    {
        const std::vector<unsigned char> b = readBytes(factory::pathOf(path));
        return std::vector<uint8_t>(b.begin(), b.end());
    }
    std::wstring sampleFile(const std::wstring& name) const { return samplesDir_ + kSeparator + name; }
    void removeSample(const std::wstring& name) const { std::filesystem::remove(factory::pathOf(sampleFile(name))); }
    std::vector<std::wstring> sampleEntries() const { return entriesOf(samples_.path()); }
    // Scratch files left behind in the temporary directory.
    std::vector<std::wstring> scratchEntries() const { return entriesOf(scratch_.path()); }

    // Sorted names in dir; any name the handler may write, also one that
    // the C locale cannot convert.
    static std::vector<std::wstring> entriesOf(const std::filesystem::path& dir)
    {
        std::vector<std::wstring> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(wideOf(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }
    // A path as wide text without the C locale's help.
    static std::wstring wideOf(const std::filesystem::path& path)
    {
#ifdef _WIN32
        return path.wstring();
#else
        return fileio::utf8ToWide(path.string());
#endif
    }
#ifdef _WIN32
    static constexpr const wchar_t* kSeparator = L"\\";
#else
    static constexpr const wchar_t* kSeparator = L"/";
#endif

    bool detect(const std::wstring& path)
    {
        const bool r = handler_.detect(path);
        EXPECT_TRUE(scratchEntries().empty()) << "detect left a scratch file";
        return r;
    }
    CleanResult clean(const std::wstring& path)
    {
        CleanResult c;
        c.result = handler_.clean(path, &c.hostRestored, &c.reserved, &c.handled);
        c.host = handler_.restoredHost();
        EXPECT_FALSE(c.reserved);
        EXPECT_TRUE(scratchEntries().empty()) << "clean left a scratch file";
        return c;
    }
    std::vector<std::wstring> logRecords() const
    {
        return log_.records();
    }
    bool logged(const std::wstring& record) const
    {
        const std::vector<std::wstring> all = log_.records();
        return std::find(all.begin(), all.end(), record) != all.end();
    }

    MorbaneVariantBasic handler_;

private:
    LogCapture log_;
    TempDir samples_;
    TempDir scratch_;
    std::wstring samplesDir_;
    TempDirectoryOverride tempOverride_;
};

// A host program of a few KiB with the given stored name.
inline factory::SampleSpec basicSpec(uint64_t seed, uint32_t layout, factory::OuterKeyMode outer,
                                     const std::wstring& hostName = L"victim.exe")
{
    factory::SampleSpec recipe;
    recipe.generation = factory::Generation::Basic;
    recipe.seed = seed;
    recipe.layout = layout;
    recipe.outerKey = outer;
    recipe.host = factory::makeHostProgram(seed * 7 + 3, hostName, 0x1800 + 0x137 * uint32_t(seed % 5));
    return recipe;
}

// The sample of recipe or of the next seed that the factory builds.
inline factory::Sample makeBasic(const factory::SampleSpec& recipe)
{
    if (std::optional<factory::Sample> s = factory::makeSampleTryingSeeds(recipe))
        return *s;
    ADD_FAILURE() << "the factory built no sample";
    return factory::Sample();
}

} // namespace basictest
