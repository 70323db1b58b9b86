#pragma once
// What the handler tests share: a directory for the samples, a directory
// that stands in for the temporary directory (every scratch file a handler
// makes lands where the test can see it), the process-wide log on a file of
// its own, and detect and clean calls that check no scratch file is left.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log/tests/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/SampleWriter.h"
#include "variants/IMorbaneVariant.h"
#include "variants/tests/BasicTestArea.h"

namespace varianttest {

using basictest::CleanResult;

class HandlerArea : public ::testing::Test {
protected:
    HandlerArea() : tempOverride_(scratch_.path().wstring()) { EXPECT_TRUE(log_.opened()); }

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
    std::vector<std::wstring> sampleEntries() const
    {
        std::vector<std::wstring> names = samples_.entries();
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::wstring> scratchEntries() const { return scratch_.entries(); }
    bool logged(const std::wstring& record) const
    {
        const std::vector<std::wstring> all = log_.records();
        return std::find(all.begin(), all.end(), record) != all.end();
    }

    bool detect(IMorbaneVariant& handler, const std::wstring& path)
    {
        const bool r = handler.detect(path);
        EXPECT_TRUE(scratchEntries().empty()) << "detect left a scratch file";
        return r;
    }
    CleanResult clean(IMorbaneVariant& handler, const std::wstring& path)
    {
        CleanResult c;
        c.result = handler.clean(path, &c.hostRestored, &c.reserved, &c.handled);
        EXPECT_FALSE(c.reserved);
        EXPECT_TRUE(scratchEntries().empty()) << "clean left a scratch file";
        return c;
    }

private:
    LogCapture log_;
    TempDir samples_;
    TempDir scratch_;
    basictest::TempDirectoryOverride tempOverride_;
};

} // namespace varianttest
