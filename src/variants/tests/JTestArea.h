/*
 * JArea is declared so that scratch_ is built before tempOverride_ points the temporary directory
 * at it, and the override is destroyed first, putting the variables back. Its detect and clean
 * wrappers run the J handler or one passed in, then check that the scratch directory is empty, and
 * clean also that no reserved flag came back. jSpec and makeJ build factory samples from a seed
 * and layout. expectRestored chains put, detect and clean, then compares the restored host and the
 * unchanged infected file.
 */
#pragma once
// What the J handler's tests share: a directory for the samples, a directory
// that stands in for the temporary directory (every scratch file a handler
// makes lands where the test can see it), the process-wide log on a file of
// its own, and the factory's J samples.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "log/tests/LogCapture.h"
#include "log/tests/TempDir.h"
#include "testsupport/Factory.h"
#include "testsupport/GenerationJ.h"
#include "testsupport/SampleWriter.h"
#include "variants/MorbaneVariantBasic.h"
#include "variants/MorbaneVariantJ.h"

namespace jtest {

// Points the temporary directory of this process at dir until destroyed.
class TempDirectoryOverride {
public:
    explicit TempDirectoryOverride(const std::wstring& dir)
    {
#ifdef _WIN32
        // Both TMP and TEMP are redirected, with a variable that was unset saved as nullopt.
        for (const wchar_t* name : {L"TMP", L"TEMP"}) {
            const wchar_t* old = _wgetenv(name);
            saved_.push_back({name, old ? std::optional<std::wstring>(old) : std::nullopt});
            _wputenv((std::wstring(name) + L"=" + dir).c_str());
        }
#else
        const char* old = std::getenv("TMPDIR");
        savedPosix_ = old ? std::optional<std::string>(old) : std::nullopt;
        // The final 1 overwrites any existing TMPDIR; the destructor unsets it when there was
        // none.
        setenv("TMPDIR", factory::utf8Of(dir).c_str(), 1);
#endif
    }
    ~TempDirectoryOverride()
    {
#ifdef _WIN32
        // A variable that was unset is restored as "NAME=", which removes it from the CRT
        // environment.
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

// result is clean's return value; the other three are the flags clean writes through its pointer
// arguments.
struct CleanResult {
    bool result = false;
    bool hostRestored = false;
    bool reserved = false;
    bool handled = false;
};

inline factory::SampleSpec jSpec(uint64_t seed, uint32_t layout, const std::wstring& hostName = L"victim.exe")
{
    factory::SampleSpec spec;
    spec.generation = factory::Generation::J;
    spec.seed = seed;
    spec.layout = layout;
    // The host varies with the seed; for seed 7 the third argument is 0x1600 + (7 % 5) * 0x123 =
    // 0x1846.
    spec.host = factory::makeHostProgram(seed * 11 + 5, hostName, 0x1600 + 0x123 * uint32_t(seed % 5));
    return spec;
}

inline factory::Sample makeJ(const factory::SampleSpec& spec, const factory::JOptions& options,
                             factory::JFacts* facts = nullptr)
{
    std::optional<factory::Sample> s = factory::makeJSample(spec, options, facts);
    if (!s) {
        // ADD_FAILURE does not stop the test, so an empty default Sample is returned for the
        // caller to carry on with.
        ADD_FAILURE() << "the factory built no J sample for seed " << spec.seed;
        return factory::Sample();
    }
    return *s;
}

class JArea : public ::testing::Test {
protected:
    // scratch_ is declared before tempOverride_, so it already exists when its path is taken here.
    JArea() : tempOverride_(scratch_.path().wstring()) { EXPECT_TRUE(log_.opened()); }

    std::wstring put(const std::wstring& name, const std::vector<uint8_t>& bytes)
    {
        const std::wstring path = samples_.file(name);
        EXPECT_TRUE(factory::writeBytes(factory::pathOf(path), bytes));
        return path;
    }
    std::vector<uint8_t> bytesOf(const std::wstring& path) const
    {
        const std::vector<unsigned char> b = readBytes(factory::pathOf(path));
        return std::vector<uint8_t>(b.begin(), b.end());
    }
    std::wstring sampleFile(const std::wstring& name) const { return samples_.file(name); }
    std::vector<std::wstring> scratchEntries() const { return scratch_.entries(); }

    bool detect(IMorbaneVariant& handler, const std::wstring& path)
    {
        const bool r = handler.detect(path);
        // Any scratch file left after detect fails the test, including one left behind when the
        // handler fails.
        EXPECT_TRUE(scratchEntries().empty()) << "detect left a scratch file";
        return r;
    }
    bool detect(const std::wstring& path) { return detect(handler_, path); }
    CleanResult clean(IMorbaneVariant& handler, const std::wstring& path)
    {
        CleanResult c;
        c.result = handler.clean(path, &c.hostRestored, &c.reserved, &c.handled);
        // No clean through this fixture may report reserved.
        EXPECT_FALSE(c.reserved);
        EXPECT_TRUE(scratchEntries().empty()) << "clean left a scratch file";
        return c;
    }
    CleanResult clean(const std::wstring& path) { return clean(handler_, path); }

    // Detects and cleans a J sample written as name, and checks that the
    // host comes back byte for byte under its stored name.
    void expectRestored(const factory::Sample& s, const std::wstring& name)
    {
        const std::wstring path = put(name, s.file);
        EXPECT_TRUE(detect(path));
        const CleanResult c = clean(path);
        EXPECT_TRUE(c.result);
        EXPECT_TRUE(c.handled);
        EXPECT_TRUE(c.hostRestored);
        // The restored host is read from the samples directory under the name the factory stored,
        // not the infected file's name.
        EXPECT_EQ(bytesOf(sampleFile(s.restoredName)), s.restoredBytes);
        EXPECT_EQ(bytesOf(path), s.file) << "the infected file itself stays untouched";
    }

    MorbaneVariantJ handler_;
    // basic_ is for tests that pass a handler explicitly; the one-argument wrappers always use
    // handler_.
    MorbaneVariantBasic basic_;

private:
    LogCapture log_;
    TempDir samples_;
    TempDir scratch_;
    // Declared last so it is destroyed first, before scratch_ is removed.
    TempDirectoryOverride tempOverride_;
};

} // namespace jtest
