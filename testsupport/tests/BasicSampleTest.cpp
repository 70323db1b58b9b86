// Basic-generation samples read back the way the cleaner reads them: the
// project's PE parser, shape counter and emulator, and the test-side
// reference cleaner, must recover exactly what the factory put in.

#include <gtest/gtest.h>

#include <set>

#include "testsupport/BasicLayouts.h"
#include "testsupport/Factory.h"
#include "testsupport/tests/ReferenceCleaner.h"

using namespace factory;
using namespace factorytest;

namespace {

// The host's seed and third argument are derived from the sample seed: seed 2 gives host seed 17
// and 0x1800 + 0x137*2, with the third argument cycling through five values.
SampleSpec infectedSpec(uint64_t seed, uint32_t layout, OuterKeyMode outer = OuterKeyMode::Random)
{
    SampleSpec recipe;
    recipe.seed = seed;
    recipe.layout = layout;
    recipe.outerKey = outer;
    recipe.host =
        makeHostProgram(seed * 7 + 3, L"victim" + std::to_wstring(seed) + L".exe", 0x1800 + 0x137 * (seed % 5));
    return recipe;
}

// EXPECT rather than ASSERT reports the failure yet returns a default Sample, so the caller's
// later checks fail too.
Sample make(const SampleSpec& recipe)
{
    std::optional<Sample> s = makeSample(recipe);
    EXPECT_TRUE(s.has_value());
    return s ? *s : Sample();
}

struct Case {
    uint64_t seed;
    uint32_t layout;
    OuterKeyMode outer;
};

class BasicSampleTest : public ::testing::TestWithParam<Case> { };

// Every layout, with and without the outer key, over several seeds.
std::vector<Case> allCases()
{
    std::vector<Case> cases;
    // This gives kBasicLayoutCount*3*2 cases; seed*31+layout keeps seeds distinct across layouts,
    // for example 33 for seed 1, layout 2.
    for (uint32_t layout = 1; layout <= kBasicLayoutCount; ++layout)
        for (uint64_t seed : {1ull, 2ull, 0x5EEDull})
            for (OuterKeyMode outer : {OuterKeyMode::Off, OuterKeyMode::On})
                cases.push_back({seed * 31 + layout, layout, outer});
    return cases;
}

} // namespace

TEST_P(BasicSampleTest, CleanerRecoversTheHostByteForByte)
{
    const Case c = GetParam();
    const SampleSpec recipe = infectedSpec(c.seed, c.layout, c.outer);
    const Sample s = make(recipe);
    ParsedFile f(s.file);
    ASSERT_EQ(f.image.error(), 0);
    ASSERT_TRUE(f.image.isPE32());
    EXPECT_TRUE(detectedByShapes(f));

    const Verdict v = tryLayouts(f);
    // tryLayouts names one layout, so equality also shows that no earlier layout accepted the
    // file.
    ASSERT_EQ(v.layout, static_cast<int>(c.layout)) << "an earlier layout fitted, or none";
    ASSERT_TRUE(v.hostPresent);
    EXPECT_EQ(v.emulation.codeVa, s.facts.codeVa);
    EXPECT_EQ(v.emulation.scratch, s.decryptedCode) << "the stub must decrypt the copied area in place";
    EXPECT_EQ(v.innerKey, s.facts.innerKey);
    // The large compare must be seen exactly when the outer key is on.
    EXPECT_EQ(v.emulation.hook.largeCompareSeen, c.outer == OuterKeyMode::On);
    EXPECT_EQ(v.emulation.hook.outerKey, s.facts.outerKey);
    // The emulation stops at entry point plus call offset, as a virtual address.
    EXPECT_EQ(v.emulation.stopVa, s.facts.imageBase + s.facts.entryRva + s.facts.callOffset);
    EXPECT_EQ(v.hostOffset, s.facts.hostOffset);

    const std::optional<RestoredHost> host = decryptHost(s.file, v);
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->name, toU16(recipe.host.name));
    EXPECT_EQ(host->bytes, recipe.host.bytes);
    EXPECT_EQ(host->name, toU16(s.restoredName));
    EXPECT_EQ(host->bytes, s.restoredBytes);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BasicSampleTest, ::testing::ValuesIn(allCases()));

// A wide sweep of seeds, layouts, outer-key modes and contents, so that rare
// combinations of the stub's random choices are met too.
TEST(BasicSample, SweepOfSeedsAllCleanCorrectly)
{
    // 240 seeds: layout cycles with seed, every ninth seed is malware-only, odd seeds use kind 4
    // and even seeds kind 0, and every third seed has no imports.
    for (uint64_t seed = 1000; seed < 1240; ++seed) {
        SampleSpec recipe =
            infectedSpec(seed, 1 + static_cast<uint32_t>(seed % kBasicLayoutCount), OuterKeyMode::Random);
        recipe.malwareOnly = seed % 9 == 0;
        recipe.malwareOnlyKind = seed % 2 ? 4 : 0;
        recipe.withImports = seed % 3 != 0;
        const Sample s = make(recipe);
        ParsedFile f(s.file);
        ASSERT_EQ(f.image.error(), 0) << "seed " << seed;
        ASSERT_TRUE(detectedByShapes(f)) << "seed " << seed;
        const Verdict v = tryLayouts(f);
        ASSERT_EQ(v.layout, static_cast<int>(recipe.layout)) << "seed " << seed;
        ASSERT_EQ(v.emulation.scratch, s.decryptedCode) << "seed " << seed;
        ASSERT_EQ(v.hostPresent, !recipe.malwareOnly) << "seed " << seed;
        // Malware-only files have no host to decrypt, so only detection, layout and the decrypted
        // area are checked.
        if (recipe.malwareOnly)
            continue;
        EXPECT_EQ(v.emulation.hook.outerKey, s.facts.outerKey) << "seed " << seed;
        const std::optional<RestoredHost> host = decryptHost(s.file, v);
        ASSERT_TRUE(host.has_value()) << "seed " << seed;
        ASSERT_EQ(host->bytes, recipe.host.bytes) << "seed " << seed;
        ASSERT_EQ(host->name, toU16(recipe.host.name)) << "seed " << seed;
    }
}

TEST(BasicSample, MalwareOnlyFilesCarryKindZeroOrFour)
{
    for (uint32_t kind : {0u, 4u}) {
        for (uint32_t layout = 1; layout <= kBasicLayoutCount; ++layout) {
            SampleSpec recipe;
            recipe.seed = 100 + layout;
            recipe.layout = layout;
            recipe.malwareOnly = true;
            recipe.malwareOnlyKind = kind;
            const Sample s = make(recipe);
            EXPECT_FALSE(s.hasHost);
            ParsedFile f(s.file);
            ASSERT_EQ(f.image.error(), 0);
            EXPECT_TRUE(detectedByShapes(f));
            const Verdict v = tryLayouts(f);
            EXPECT_EQ(v.layout, static_cast<int>(layout));
            EXPECT_FALSE(v.hostPresent);
            EXPECT_EQ(v.record.kind, kind);
        }
    }
    SampleSpec bad;
    bad.malwareOnly = true;
    bad.malwareOnlyKind = 2;
    // A kind other than 0 or 4 makes makeSample fail.
    EXPECT_FALSE(makeSample(bad).has_value());
}

TEST(BasicSample, StubsArePolymorphicAndMeetTheShapeThreshold)
{
    std::set<std::vector<uint8_t>> stubs;
    bool sawRegImm = false, sawRegReg = false;
    std::set<uint8_t> callRegisters;
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        const Sample s = make(infectedSpec(seed, 1 + seed % kBasicLayoutCount));
        ParsedFile f(s.file);
        const std::vector<uint8_t> code = entryCode(f);
        ASSERT_GT(code.size(), s.facts.callOffset);
        // Only the stub bytes before the call offset go into the set, so 60 entries means the 60
        // stubs all differ.
        stubs.insert(std::vector<uint8_t>(code.begin(), code.begin() + s.facts.callOffset));
        const uint32_t regImm = CountMatchingInstructions(code.data(), code.size(), IsRegisterImmediateAbove16Bits);
        const uint32_t regReg = CountMatchingInstructions(code.data(), code.size(), IsRegisterRegister);
        // The project's counter agrees with the factory's own tally.
        EXPECT_EQ(regImm, s.facts.regImmCount) << "seed " << seed;
        EXPECT_EQ(regReg, s.facts.regRegCount) << "seed " << seed;
        // Each stub needs at least one count at 50 or more, and across the seeds both kinds must
        // reach it.
        EXPECT_GE(std::max(regImm, regReg), 50u) << "seed " << seed;
        EXPECT_GT(s.facts.stubInstructions, 100u);
        sawRegImm |= regImm >= 50;
        sawRegReg |= regReg >= 50;
        callRegisters.insert(s.facts.callRegister);
    }
    EXPECT_EQ(stubs.size(), 60u) << "every seed must give a different stub";
    EXPECT_TRUE(sawRegImm);
    EXPECT_TRUE(sawRegReg);
    // The call register must take at least four distinct values over the 60 seeds.
    EXPECT_GE(callRegisters.size(), 4u);
}

TEST(BasicSample, SameSpecGivesSameBytes)
{
    const SampleSpec recipe = infectedSpec(42, 3);
    // Generation is deterministic: one recipe built twice gives equal bytes, and changing only the
    // seed changes them.
    EXPECT_EQ(make(recipe).file, make(recipe).file);
    SampleSpec other = recipe;
    other.seed = 43;
    EXPECT_NE(make(recipe).file, make(other).file);
}

// Pins the bytes across compilers and platforms (native and Windows builds
// must write identical samples). Update only with an intended format change.
TEST(BasicSample, BytesAreStableAcrossPlatforms)
{
    // 64-bit FNV-1a over the bytes.
    auto fnv = [](const std::vector<uint8_t>& v) {
        uint64_t h = 0xCBF29CE484222325ull;
        for (uint8_t b : v)
            h = (h ^ b) * 0x100000001B3ull;
        return h;
    };
    SampleSpec recipe = infectedSpec(7, 5, OuterKeyMode::On);
    SampleSpec malware;
    malware.seed = 9;
    malware.layout = 2;
    malware.malwareOnly = true;
    const uint64_t infected = fnv(make(recipe).file);
    const uint64_t malwareOnly = fnv(make(malware).file);
    const uint64_t host = fnv(makeHostProgram(11, L"h.exe").bytes);
    // The digests are written into the test report, so new values can be read after an intended
    // format change.
    RecordProperty("digests",
                   std::to_string(infected) + " " + std::to_string(malwareOnly) + " " + std::to_string(host));
    EXPECT_EQ(infected, 1378071966175580676ull);
    EXPECT_EQ(malwareOnly, 16685918271285321713ull);
    EXPECT_EQ(host, 11576794932627920934ull);
}

TEST(BasicSample, NameFieldShapesFollowTheRestorerRules)
{
    struct NameCase {
        std::wstring name;
        bool terminator;
        uint32_t padding;
        std::wstring expected;
    };
    const NameCase cases[] = {
        {L"plain.exe", false, 0, L"plain.exe"},
        {L"term.exe", true, 0, L"term.exe"},
        {L"odd.exe", true, 1, L"odd.exe"}, // odd length: the last name byte leads the host bytes
        {L"..\\a:b/c?.exe", false, 0, L".._a_b_c_.exe"},
        {L"\x00e9t\x00e9.exe", false, 0, L"\x00e9t\x00e9.exe"},
    };
    for (const NameCase& nc : cases) {
        SampleSpec recipe = infectedSpec(77, 1);
        recipe.host.name = nc.name;
        recipe.nameTerminator = nc.terminator;
        recipe.nameFieldPadding = nc.padding;
        const Sample s = make(recipe);
        EXPECT_EQ(s.restoredName, nc.expected);
        // Two bytes per UTF-16 unit, two more for a terminator, plus padding: "odd.exe" with
        // terminator and padding 1 gives 14+2+1 = 17.
        const uint32_t expectedLength =
            static_cast<uint32_t>(2 * nc.name.size() + (nc.terminator ? 2 : 0) + nc.padding);
        EXPECT_EQ(s.facts.nameLength, expectedLength);
        ParsedFile f(s.file);
        const Verdict v = tryLayouts(f);
        ASSERT_EQ(v.layout, 1);
        const std::optional<RestoredHost> host = decryptHost(s.file, v);
        ASSERT_TRUE(host.has_value());
        EXPECT_EQ(host->name, toU16(nc.expected));
        EXPECT_EQ(host->bytes, s.restoredBytes);
        // Odd padding shifts the host by one byte: the restored bytes gain one leading byte, and
        // the host follows from index 1.
        if (nc.padding % 2 == 1) {
            ASSERT_EQ(s.restoredBytes.size(), recipe.host.bytes.size() + 1);
            EXPECT_TRUE(std::equal(recipe.host.bytes.begin(), recipe.host.bytes.end(), s.restoredBytes.begin() + 1));
        } else {
            EXPECT_EQ(s.restoredBytes, recipe.host.bytes);
        }
    }
}

TEST(BasicSample, OverridesAreStoredAsGiven)
{
    SampleSpec recipe = infectedSpec(5, 2);
    // These values are stored unchecked, so the sample's expectation is marked invalid.
    recipe.overrides.nameLength = 0x200;
    recipe.overrides.hostKey = 0xFFFFFFFF;
    const Sample s = make(recipe);
    EXPECT_FALSE(s.expectationValid);
    ParsedFile f(s.file);
    // Rejected by the record checks: no layout fits.
    EXPECT_EQ(tryLayouts(f).layout, 0);

    SampleSpec kind = infectedSpec(5, 2);
    // A kind override alone still passes the record checks and is reported back.
    kind.overrides.kind = 4;
    ParsedFile g(make(kind).file);
    const Verdict v = tryLayouts(g);
    EXPECT_EQ(v.layout, 2);
    EXPECT_EQ(v.record.kind, 4u);
}

TEST(BasicSample, RejectsUnknownLayouts)
{
    // Layouts are numbered from 1, so both 0 and count+1 are refused.
    SampleSpec recipe = infectedSpec(1, 0);
    EXPECT_FALSE(makeSample(recipe).has_value());
    recipe.layout = kBasicLayoutCount + 1;
    EXPECT_FALSE(makeSample(recipe).has_value());
    // Every generation has its writer now; each refuses a row past its table.
    for (Generation generation : {Generation::H, Generation::I, Generation::K, Generation::J}) {
        recipe.generation = generation;
        // Each generation is checked against its own count.
        recipe.layout = layoutCount(generation) + 1;
        EXPECT_FALSE(makeSample(recipe).has_value());
    }
}
