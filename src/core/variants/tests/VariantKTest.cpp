// The K handler over the factory's K samples: restoration, the signature's
// thresholds, the record address found by detect and used once by clean.

#include "variants/tests/VariantTestArea.h"

#include "bytes/LittleEndian.h"
#include "testsupport/GenerationK.h"

using namespace varianttest;
using factory::Generation;

namespace {

factory::Sample makeK(uint64_t seed, const factory::KSampleOptions& options = {},
                      const std::wstring& host = L"victim.exe")
{
    return sampleOf(factory::makeKSample(specOf(Generation::K, seed, host), options));
}

} // namespace

TEST_F(VariantArea, KSamplesAreDetectedAndRestoredByteForByte)
{
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        const std::wstring hostName = L"khost" + std::to_wstring(seed) + L".exe";
        const factory::Sample s = sampleOf(factory::makeSample(specOf(Generation::K, seed, hostName)));
        const std::wstring infected = put(L"k" + std::to_wstring(seed) + L".exe", s.file);

        EXPECT_TRUE(detect(k_, infected)) << "seed " << seed;
        const CleanResult r = clean(k_, infected);
        EXPECT_TRUE(r.result) << "seed " << seed;
        EXPECT_TRUE(r.hostRestored);
        EXPECT_TRUE(r.handled);
        ASSERT_EQ(s.restoredName, hostName);
        EXPECT_EQ(bytesOf(sampleFile(hostName)), s.restoredBytes) << "seed " << seed;
        EXPECT_EQ(bytesOf(infected), s.file);
    }
}

TEST_F(VariantArea, KMalwareOnlyFilesAreHandledWithoutWritingAFile)
{
    for (uint32_t kind : {0u, 4u}) {
        factory::SampleSpec recipe = specOf(Generation::K, 30 + kind);
        recipe.malwareOnly = true;
        recipe.malwareOnlyKind = kind;
        const factory::Sample s = sampleOf(factory::makeSample(recipe));
        const std::wstring infected = put(L"kalone" + std::to_wstring(kind) + L".exe", s.file);
        const std::vector<std::wstring> before = sampleEntries();
        EXPECT_TRUE(detect(k_, infected));
        const CleanResult r = clean(k_, infected);
        EXPECT_TRUE(r.result);
        EXPECT_TRUE(r.handled);
        EXPECT_FALSE(r.hostRestored);
        EXPECT_EQ(sampleEntries(), before);
    }
}

// All nine forms with the key load first detect; a missing form, or a
// first instruction that is not MOV register, immediate, does not.
TEST_F(VariantArea, KDetectionNeedsAllNineFormsAndTheKeyLoadFirst)
{
    struct Case {
        const char* name;
        factory::KSampleOptions options;
        bool detected;
    };
    const Case cases[] = {
        {"all nine", {}, true},
        {"no MOV register, register", {false, 2, false}, false},
        {"no NOP", {false, 3, false}, false},
        {"JB for JL", {false, 9, false}, false},
        {"MOV register, register first", {true, 0, false}, false},
    };
    uint64_t seed = 50;
    for (const Case& c : cases) {
        const factory::Sample s = makeK(seed++, c.options);
        const std::wstring file = put(L"form" + std::to_wstring(seed) + L".exe", s.file);
        EXPECT_EQ(detect(k_, file), c.detected) << c.name;
    }
}

namespace {

// The file cut n bytes after the entry point; the sections after the entry
// point's keep no file bytes, so the image stays valid.
std::vector<uint8_t> cutAfterEntry(const std::vector<uint8_t>& file, uint32_t n)
{
    const uint32_t entry = entryOffsetOf(file);
    std::vector<uint8_t> cut(file.begin(), file.begin() + entry + n);
    const uint32_t pe = le::load32(cut, 0x3C);
    const uint32_t sections = le::load16(cut, pe + 6);
    const uint32_t table = pe + 24 + le::load16(cut, pe + 20);
    for (uint32_t i = 0; i < sections; ++i) {
        const uint32_t header = table + 40 * i;
        if (le::load32(cut, header + 20) > entry) {
            le::store32(cut, header + 16, 0);
            le::store32(cut, header + 20, 0);
        }
    }
    return cut;
}

} // namespace

// Entry code of 48 bytes is enough; 47 bytes (the file ends there) are not.
TEST_F(VariantArea, KDetectionNeedsFortyEightBytesOfEntryCode)
{
    factory::SampleSpec recipe = specOf(Generation::K, 60);
    recipe.withImports = false;
    const factory::Sample s = sampleOf(factory::makeSample(recipe));
    for (uint32_t n : {48u, 47u}) {
        const std::vector<uint8_t> cut = cutAfterEntry(s.file, n);
        const std::wstring file = put(L"cut" + std::to_wstring(n) + L".exe", cut);
        EXPECT_EQ(detect(k_, file), n == 48) << n << " bytes";
    }
}

// A LEA naming codeStart itself is no candidate: detected, but the layout
// attempt has no record address.
TEST_F(VariantArea, KLeaAtCodeStartGivesNoRecordAddress)
{
    factory::KSampleOptions options;
    options.leaAtCodeStart = true;
    const factory::Sample s = makeK(70, options, L"lea.exe");
    const std::wstring file = put(L"leastart.exe", s.file);
    EXPECT_TRUE(detect(k_, file));
    const CleanResult r = clean(k_, file);
    EXPECT_FALSE(r.result);
    EXPECT_FALSE(r.handled);
    EXPECT_FALSE(std::filesystem::exists(factory::pathOf(sampleFile(L"lea.exe"))));
}

// The record address found by detect serves one clean: a second clean
// without a new detect fails, and a fresh detect makes it work again. A
// clean with no detect at all fails too.
TEST_F(VariantArea, KRecordAddressServesOneClean)
{
    const factory::Sample s = makeK(80, {}, L"once.exe");
    const std::wstring file = put(L"once-infected.exe", s.file);
    const std::wstring host = sampleFile(L"once.exe");

    MorbaneVariantK fresh;
    const CleanResult none = clean(fresh, file);
    EXPECT_FALSE(none.result);
    EXPECT_FALSE(none.handled);

    ASSERT_TRUE(detect(k_, file));
    EXPECT_TRUE(clean(k_, file).result);
    EXPECT_EQ(bytesOf(host), s.restoredBytes);
    std::filesystem::remove(factory::pathOf(host));

    const CleanResult second = clean(k_, file);
    EXPECT_FALSE(second.result);
    EXPECT_FALSE(second.handled);
    EXPECT_FALSE(std::filesystem::exists(factory::pathOf(host)));

    ASSERT_TRUE(detect(k_, file));
    EXPECT_TRUE(clean(k_, file).result);
    EXPECT_EQ(bytesOf(host), s.restoredBytes);
}
