// The false-positive check: every file of the real-PE corpus (Windows
// programs and libraries that Debian ships: Wine's 32- and 64-bit modules
// and the mingw-w64 runtime DLLs, gathered by scripts/setup-corpus) is
// given to the four handlers' detect in the cleaner's order, and none may
// recognise it. Every handler is asked, not only until the first yes, so
// that a later handler's false positive is not hidden by an earlier one.
// The scratch files go to a directory of the test's own, which must be
// empty afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bytes/LittleEndian.h"
#include "log/Log.h"
#include "testsupport/RequiredInput.h"
#include "testsupport/TempDir.h"
#include "pe/tests/PeCorpus.h"
#include "variants/VariantHandlers.h"
#include "variants/tests/BasicTestArea.h"

namespace {

constexpr size_t kMinimumCorpus = 500;

// Reads the first bytes of a file: "MZ" and the optional-header magic.
struct PeKind {
    bool pe = false;
    bool pe32 = false;
};

PeKind kindOf(const std::filesystem::path& p)
{
    PeKind kind;
    std::ifstream in(p, std::ios::binary);
    unsigned char dos[64] = {};
    if (!in.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return kind;
    const uint32_t lfanew = le::load32(dos + 60);
    unsigned char nt[26] = {};
    in.seekg(lfanew);
    if (!in.read(reinterpret_cast<char*>(nt), sizeof nt) || nt[0] != 'P' || nt[1] != 'E' || nt[2] || nt[3])
        return kind;
    kind.pe = true;
    kind.pe32 = nt[24] == 0x0B && nt[25] == 0x01;
    return kind;
}

} // namespace

TEST(CorpusFalsePositiveTest, NoHandlerRecognisesARealWindowsFile)
{
    const auto files = petest::corpusFiles();
    MORBANE_REQUIRE_INPUT(!files.empty(), petest::kCorpusMissing << " (looked in " << petest::corpusDir() << ")");
    ASSERT_GE(files.size(), kMinimumCorpus)
        << "the corpus in " << petest::corpusDir() << " is incomplete; run scripts/setup-corpus";

    TempDir scratch;
    const basictest::TempDirectoryOverride tmp(scratch.path().wstring());
    ASSERT_TRUE(theLog.open(scratch.file(L"check.log")));

    auto handlers = makeVariantHandlers();
    size_t pe = 0, pe32 = 0;
    std::vector<std::string> findings;
    for (const auto& file : files) {
        const PeKind kind = kindOf(file);
        pe += kind.pe;
        pe32 += kind.pe32;
        const std::wstring path = file.wstring();
        for (size_t i = 0; i < handlers.size(); ++i)
            if (handlers[i]->detect(path))
                findings.push_back(std::string(kVariantHandlerNames[i]) + ": " + file.string());
    }
    theLog.close();

    for (const auto& f : findings)
        ADD_FAILURE() << "false positive by " << f;
    std::vector<std::wstring> left;
    for (const auto& name : scratch.entries())
        if (name != L"check.log")
            left.push_back(name);
    EXPECT_TRUE(left.empty()) << left.size() << " scratch files left in the temporary directory";
    EXPECT_GE(pe, kMinimumCorpus) << "fewer real PE files than expected";
    std::printf("[ corpus   ] %zu files (%zu PE, %zu PE32) through the four handlers: %zu detections\n", files.size(),
                pe, pe32, findings.size());
}
