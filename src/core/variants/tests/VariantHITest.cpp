// The H/I handler over the factory's H and I samples: restoration, the
// detection threshold, and the stub analysis's telling edge cases.

#include "variants/tests/VariantTestArea.h"

#include "bytes/LittleEndian.h"
#include "testsupport/GenerationHI.h"

using namespace varianttest;
using factory::Generation;

namespace {

// Runs the stub analysis alone and keeps what it found.
class HiProbe : public MorbaneVariantHI {
public:
    bool analyse(const std::wstring& path)
    {
        filePath = path;
        const bool ok = open(false);
        foundCodeVa = codeVa;
        foundKey = innerKey;
        foundBase = tempBase;
        close();
        return ok;
    }
    uint32_t foundCodeVa = 0, foundKey = 0, foundBase = 0;
};

class HiSampleTest : public VariantArea, public ::testing::WithParamInterface<Generation> {
protected:
    factory::Sample make(uint64_t seed, const factory::HiSampleOptions& options = {},
                         const std::wstring& host = L"victim.exe")
    {
        return sampleOf(factory::makeHiSample(specOf(GetParam(), seed, host), options));
    }
};

} // namespace

TEST_P(HiSampleTest, DetectsAndRestoresTheHostByteForByte)
{
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        const std::wstring hostName = L"host" + std::to_wstring(seed) + L".exe";
        const factory::Sample s = sampleOf(factory::makeSample(specOf(GetParam(), seed, hostName)));
        const std::wstring infected = put(L"infected" + std::to_wstring(seed) + L".exe", s.file);

        EXPECT_TRUE(detect(hi_, infected)) << "seed " << seed;
        const CleanResult r = clean(hi_, infected);
        EXPECT_TRUE(r.result) << "seed " << seed;
        EXPECT_TRUE(r.hostRestored);
        EXPECT_TRUE(r.handled);
        ASSERT_EQ(s.restoredName, hostName);
        EXPECT_EQ(bytesOf(sampleFile(hostName)), s.restoredBytes) << "seed " << seed;
        EXPECT_EQ(bytesOf(infected), s.file) << "the infected file is left alone";
        EXPECT_TRUE(
            logged(L"INFO: Found infected bundled file inside: '" + infected + L"'. Proceeding with cleaning."));
    }
}

TEST_P(HiSampleTest, StubAnalysisFindsTheRecordAddressKeyAndRegion)
{
    HiProbe probe;
    for (uint64_t seed = 20; seed < 28; ++seed) {
        const factory::Sample s = make(seed);
        const std::wstring infected = put(L"probe" + std::to_wstring(seed) + L".exe", s.file);
        ASSERT_TRUE(probe.analyse(infected)) << "seed " << seed;
        EXPECT_EQ(probe.foundCodeVa, s.facts.codeVa);
        EXPECT_EQ(probe.foundKey, s.facts.innerKey);
        EXPECT_EQ(probe.foundBase, s.facts.codeOffset - s.facts.stubLength) << "the region's file offset";
    }
}

TEST_P(HiSampleTest, MalwareOnlyFilesAreHandledWithoutWritingAFile)
{
    for (uint32_t kind : {0u, 4u}) {
        factory::SampleSpec recipe = specOf(GetParam(), 40 + kind);
        recipe.malwareOnly = true;
        recipe.malwareOnlyKind = kind;
        const factory::Sample s = sampleOf(factory::makeSample(recipe));
        const std::wstring infected = put(L"alone" + std::to_wstring(kind) + L".exe", s.file);
        const std::vector<std::wstring> before = sampleEntries();

        EXPECT_TRUE(detect(hi_, infected));
        const CleanResult r = clean(hi_, infected);
        EXPECT_TRUE(r.result) << "kind " << kind;
        EXPECT_TRUE(r.handled);
        EXPECT_FALSE(r.hostRestored);
        EXPECT_EQ(sampleEntries(), before);
        EXPECT_TRUE(logged(L"INFO: Malware's file does not contain infected data ['" + infected + L"']"));
    }
}

// Fifty CALLs among the first hundred instructions detect; forty-nine do not.
TEST_P(HiSampleTest, DetectionNeedsFiftyCallsAmongTheFirstHundredInstructions)
{
    for (uint32_t calls : {49u, 50u}) {
        factory::HiSampleOptions options;
        options.entryCalls = calls;
        const factory::Sample s = make(60 + calls, options);
        const std::wstring infected = put(L"calls" + std::to_wstring(calls) + L".exe", s.file);
        EXPECT_EQ(detect(hi_, infected), calls == 50) << calls << " calls";
        // The stub is the same either way: cleaning does not depend on the count.
        EXPECT_TRUE(clean(hi_, infected).result);
    }
}

// A MOV of an immediate into the working operand joins the operation list
// and turns every word into 0xFFFFFFFF; a loop bound of 7 is too short.
TEST_P(HiSampleTest, BrokenLoopsFailTheAnalysisAndNothingIsWritten)
{
    factory::HiSampleOptions movInLoop;
    movInLoop.movInLoop = true;
    factory::HiSampleOptions bound7;
    bound7.loopBound = 7;
    for (const factory::HiSampleOptions& options : {movInLoop, bound7}) {
        const factory::Sample s = make(80, options, L"never.exe");
        const std::wstring infected = put(options.movInLoop ? L"mov.exe" : L"bound7.exe", s.file);
        EXPECT_TRUE(detect(hi_, infected));
        const CleanResult r = clean(hi_, infected);
        EXPECT_FALSE(r.result);
        EXPECT_FALSE(r.handled);
        EXPECT_FALSE(std::filesystem::exists(factory::pathOf(sampleFile(L"never.exe"))));
    }
}

// The entry jump's target: RVA 0x80 lies in the headers, 0x20000 (above
// 0x10000) is taken as the stub without walking on.
TEST_P(HiSampleTest, EntryJumpTargetsAtRva0x80AndRva0x20000)
{
    factory::HiSampleOptions far;
    far.stubRva = 0x20000;
    const factory::Sample farSample = make(90, far, L"far.exe");
    const std::wstring farFile = put(L"farstub.exe", farSample.file);
    const CleanResult farResult = clean(hi_, farFile);
    EXPECT_TRUE(farResult.result);
    EXPECT_EQ(bytesOf(sampleFile(L"far.exe")), farSample.restoredBytes);

    factory::Sample low = make(91, {}, L"low.exe");
    const uint32_t entry = entryOffsetOf(low.file);
    ASSERT_EQ(low.file[entry], 0xE9) << "the chain starts with a near JMP";
    le::store32(low.file, entry + 1, 0x80 - (low.facts.entryRva + 5));
    const std::wstring lowFile = put(L"lowjump.exe", low.file);
    EXPECT_TRUE(detect(hi_, lowFile));
    const CleanResult lowResult = clean(hi_, lowFile);
    EXPECT_FALSE(lowResult.result);
    EXPECT_FALSE(lowResult.handled);
    EXPECT_FALSE(std::filesystem::exists(factory::pathOf(sampleFile(L"low.exe"))));
}

// The host block is read from the decrypted copy, which must hold at least
// one byte more than the block: a block that ends with the region is
// recognised but cannot be read.
TEST_P(HiSampleTest, HostBlockEndingWithTheRegionIsNotRestored)
{
    factory::HiSampleOptions options;
    options.hostAtRegionEnd = true;
    const factory::Sample s = make(100, options, L"edge.exe");
    ASSERT_EQ(s.facts.hostOffset + s.facts.hostBlockLength,
              s.facts.codeOffset - s.facts.stubLength + s.facts.copyLength);
    const std::wstring infected = put(L"edge-infected.exe", s.file);
    const CleanResult r = clean(hi_, infected);
    EXPECT_FALSE(r.result);
    EXPECT_TRUE(r.handled);
    EXPECT_TRUE(r.hostRestored);
    EXPECT_FALSE(std::filesystem::exists(factory::pathOf(sampleFile(L"edge.exe"))));
}

INSTANTIATE_TEST_SUITE_P(Generations, HiSampleTest, ::testing::Values(Generation::H, Generation::I),
                         [](const ::testing::TestParamInfo<Generation>& info) {
                             return std::string(factory::generationName(info.param));
                         });
