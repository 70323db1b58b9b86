// The J handler on the factory's J samples: recognition by emulation, and
// recovery of the host byte for byte through the shared clean.

#include "variants/tests/JTestArea.h"

#include "bytes/LittleEndian.h"
#include "pe/PeFormat.h"
#include "variants/JLayoutTable.h"

using namespace factory;
using namespace jtest;

namespace {

// Each flag is copied into JOptions before the sample is built. layout selects the record address
// X.
struct PathCase {
    const char* name;
    uint32_t layout; // 1..6 known X, 7 a new one
    uint32_t mode;
    bool deriveKey;
    bool secondSection;
    bool importCall;
};

// Each path of recovery at least once, known and new X alike.
const PathCase kPaths[] = {
    {"known X, mode 0, loaded key", 1, 0, false, false, false},
    {"known X, mode 0, loaded key, import call", 4, 0, false, false, true},
    {"derived key", 2, 0, true, false, false},
    {"mode-1 block", 3, 1, false, false, false},
    {"mode-1 block with derived key", 6, 1, true, false, true},
    {"run needs the missing section", 5, 0, false, true, false},
    {"everything at once, new X", 7, 1, true, true, true},
};

// Combines JArea's handlers and files with gtest parameters taken from kPaths.
class JPathTest : public JArea, public ::testing::WithParamInterface<PathCase> { };

// Offset of the section header of section i (1-based) in a PE file.
size_t sectionHeaderOffset(const std::vector<uint8_t>& file, uint32_t i)
{
    // e_lfanew sits at 0x3C, and SizeOfOptionalHeader sits 20 bytes past it (the 4-byte signature
    // plus 16 bytes into the COFF header).
    const uint32_t lfanew = le::load16(file, 0x3C);
    const uint32_t optionalSize = le::load16(file, lfanew + 20);
    // Section headers follow the signature, the 20-byte COFF header and the optional header, 40
    // bytes each. With e_lfanew 0x80 and an optional header of 0xE0, section 1 is at 0x80 + 24 +
    // 0xE0 = 0x178.
    return lfanew + 24 + optionalSize + 40 * (i - 1);
}

} // namespace

TEST_P(JPathTest, HostIsRestoredByteForByte)
{
    const PathCase& c = GetParam();
    // Two seeds per path. Mixing in the layout keeps seeds from repeating across paths.
    for (uint64_t seed : {5ull, 0x51ull}) {
        const SampleSpec recipe = jSpec(seed * 97 + c.layout, c.layout, L"host" + std::to_wstring(seed) + L".exe");
        // The recipe's default options, with only the four path fields overwritten.
        JOptions o = jOptionsFor(recipe);
        o.mode = c.mode;
        o.deriveKey = c.deriveKey;
        o.secondSection = c.secondSection;
        o.importCall = c.importCall;
        SCOPED_TRACE(testing::Message() << c.name << ", seed " << recipe.seed);
        expectRestored(makeJ(recipe, o), L"infected" + std::to_wstring(seed) + L".exe");
    }
}

// gtest names allow only letters, digits and underscores, so the cases are named by index rather
// than by their descriptive names.
INSTANTIATE_TEST_SUITE_P(Paths, JPathTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return "Path" + std::to_string(info.index);
                         });

TEST_F(JArea, SeededSamplesOfEveryLayoutAreRestored)
{
    // Goes through makeSample with the recipe's own options instead of makeJ.
    for (uint32_t layout = 1; layout <= kJLayoutCount; ++layout) {
        const SampleSpec recipe = jSpec(1000 + layout, layout, L"seeded" + std::to_wstring(layout) + L".exe");
        const std::optional<Sample> s = makeSample(recipe);
        ASSERT_TRUE(s);
        SCOPED_TRACE(testing::Message() << "layout " << layout);
        expectRestored(*s, L"sample" + std::to_wstring(layout) + L".exe");
    }
}

TEST_F(JArea, NewRecordAddressIsLearnedOnceAndOfferedToLaterFiles)
{
    // The layout table is shared by every handler and outlives any one of them, so the chosen X
    // must not already be in it.
    const uint32_t x = jNewRecordRva(0xA11CE);
    const size_t before = JLayoutTable().size();
    for (const InfectionLayout& l : JLayoutTable())
        ASSERT_NE(l.rvaPartB, x) << "pick a seed whose X no other test uses";

    JOptions o;
    o.recordRva = x;
    // Uses the last layout number together with a record address not in the table; only recordRva
    // differs from the default options.
    const Sample first = makeJ(jSpec(21, kJLayoutCount, L"first.exe"), o);
    expectRestored(first, L"a.exe");
    // Detecting and cleaning the first file appended exactly one entry, whose host key field sits
    // at X + 28.
    ASSERT_EQ(JLayoutTable().size(), before + 1);
    EXPECT_EQ(JLayoutTable().back().rvaPartB, x);
    EXPECT_EQ(JLayoutTable().back().rvaHostKey, x + 28);
    const InfectionLayout* offered = nullptr;
    // layouts returns a count and points at the entries. After a match it offers just the matched
    // layout.
    ASSERT_EQ(handler_.layouts(&offered), 1u) << "a matched file is offered its own layout only";
    EXPECT_EQ(offered->rvaPartB, x);

    // Another file of the same build: matched, nothing appended.
    o.mode = 1;
    o.secondSection = true;
    // Same X but a different mode and an extra section: the file differs, yet it is matched
    // without appending.
    const Sample second = makeJ(jSpec(22, kJLayoutCount, L"second.exe"), o);
    ASSERT_NE(second.file, first.file);
    expectRestored(second, L"b.exe");
    EXPECT_EQ(JLayoutTable().size(), before + 1);
}

TEST_F(JArea, InitialTableHoldsTheSixKnownBuildsInOrder)
{
    // At least six, since earlier tests may have appended learned layouts.
    ASSERT_GE(JLayoutTable().size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        const InfectionLayout& l = JLayoutTable()[i];
        const uint32_t x = kJInitialRecordRvas[i];
        // Every initial entry places its fields at fixed distances from X: kind +4, part A +8,
        // name length +12, host size +16, host key +28.
        EXPECT_EQ(l.stubLength, 0u);
        EXPECT_EQ(l.rvaPartA, x + 8);
        EXPECT_EQ(l.rvaPartB, x);
        EXPECT_EQ(l.rvaKind, x + 4);
        EXPECT_EQ(l.rvaNameLength, x + 12);
        EXPECT_EQ(l.rvaHostSize, x + 16);
        EXPECT_EQ(l.rvaHostKey, x + 28);
        EXPECT_EQ(l.extraOffset, 0u);
    }
    EXPECT_EQ(FindOrAddJLayout(0x18BA), 3);
    const InfectionLayout* all = nullptr;
    MorbaneVariantJ fresh;
    // A handler that has matched nothing offers every entry in the table.
    EXPECT_EQ(fresh.layouts(&all), JLayoutTable().size()) << "without a matched file: the whole table";
}

TEST_F(JArea, MalwareOnlyFileIsHandledWithoutWriting)
{
    SampleSpec recipe = jSpec(31, 2);
    // A file without a host: clean reports it handled but restores nothing.
    recipe.malwareOnly = true;
    recipe.malwareOnlyKind = 4;
    const Sample s = makeJ(recipe, jOptionsFor(recipe));
    const std::wstring path = put(L"dropper.exe", s.file);
    EXPECT_TRUE(detect(path));
    const CleanResult c = clean(path);
    EXPECT_TRUE(c.result);
    EXPECT_TRUE(c.handled);
    EXPECT_FALSE(c.hostRestored);
}

// Code the decrypted block runs before it names the record writes into the
// host block; the host is still read as the file holds it.
TEST_F(JArea, EmulatedWritesDoNotReachTheRestoredHost)
{
    for (uint32_t mode : {0u, 1u}) {
        const SampleSpec recipe = jSpec(41 + mode, 1 + mode, L"scribbled" + std::to_wstring(mode) + L".exe");
        JOptions o = jOptionsFor(recipe);
        o.mode = mode;
        o.scribbleHostBlock = true;
        expectRestored(makeJ(recipe, o), L"infected" + std::to_wstring(mode) + L".exe");
    }
}

// The cleaner always asks detect first, but clean does not depend on it:
// the entry section is this file's own even after another file's detect.
TEST_F(JArea, CleanNeedsNoDetectOfTheSameFileBefore)
{
    const SampleSpec other = jSpec(51, 1, L"other.exe");
    const SampleSpec mine = jSpec(52, 3, L"mine.exe");
    const Sample a = makeJ(other, jOptionsFor(other));
    const Sample b = makeJ(mine, jOptionsFor(mine));
    // Different image bases mean that leftover state from a.exe's detect would misplace b.exe's
    // entry section.
    ASSERT_NE(a.facts.imageBase, b.facts.imageBase) << "choose seeds with different image bases";
    EXPECT_TRUE(detect(put(L"a.exe", a.file)));
    const std::wstring path = put(L"b.exe", b.file);
    const CleanResult c = clean(path);
    EXPECT_TRUE(c.result);
    EXPECT_EQ(bytesOf(sampleFile(b.restoredName)), b.restoredBytes);
}

TEST_F(JArea, StoredVirtualSizeOfZeroIsNotDetected)
{
    const SampleSpec recipe = jSpec(61, 2);
    const Sample s = makeJ(recipe, jOptionsFor(recipe));
    std::vector<uint8_t> file = s.file;
    // The name check makes sure the bytes being zeroed belong to .text.
    const size_t header = sectionHeaderOffset(file, 1);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&file[header]), 5), ".text");
    // VirtualSize is the dword at offset 8 of a section header.
    for (int i = 0; i < 4; ++i)
        file[header + 8 + i] = 0; // VirtualSize; the loader maps SizeOfRawData instead
    EXPECT_TRUE(detect(put(L"intact.exe", s.file)));
    EXPECT_FALSE(detect(put(L"zero.exe", file)));
}

TEST_F(JArea, OneRegisterCallWithinTheBudgetIsNotEnough)
{
    const SampleSpec recipe = jSpec(71, 4, L"patient.exe");
    JOptions o = jOptionsFor(recipe);
    // With 500 delay iterations detection succeeds; with 12000 it must fail.
    o.delayIterations = 500;
    EXPECT_TRUE(detect(put(L"quick.exe", makeJ(recipe, o).file)));
    o.delayIterations = 12000; // 48,000 instructions between the two calls
    const Sample slow = makeJ(recipe, o);
    const std::wstring path = put(L"slow.exe", slow.file);
    EXPECT_FALSE(detect(path));
    // Recovery stops at the first call and never waits for the second.
    EXPECT_TRUE(clean(path).result);
    EXPECT_EQ(bytesOf(sampleFile(slow.restoredName)), slow.restoredBytes);
}

TEST_F(JArea, EachHandlerClaimsOnlyItsOwnGeneration)
{
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        // Six J files across layouts; each basic file is built by makeSampleTryingSeeds and must
        // be rejected by the J handler.
        const std::optional<Sample> j = makeSample(jSpec(seed * 3, 1 + uint32_t(seed % kJLayoutCount)));
        ASSERT_TRUE(j);
        const std::wstring jPath = put(L"j" + std::to_wstring(seed) + L".exe", j->file);
        EXPECT_TRUE(detect(handler_, jPath));
        EXPECT_FALSE(detect(basic_, jPath)) << "seed " << seed;

        SampleSpec basic;
        basic.seed = seed * 7;
        basic.layout = 1 + uint32_t(seed % 7);
        basic.host = makeHostProgram(seed, L"b.exe");
        const std::optional<Sample> b = makeSampleTryingSeeds(basic);
        ASSERT_TRUE(b);
        const std::wstring bPath = put(L"b" + std::to_wstring(seed) + L".exe", b->file);
        EXPECT_TRUE(detect(basic_, bPath));
        EXPECT_FALSE(detect(handler_, bPath)) << "seed " << seed;
        // The J handler's clean on a basic file reports neither result nor handled.
        const CleanResult c = clean(handler_, bPath);
        EXPECT_FALSE(c.result);
        EXPECT_FALSE(c.handled);
    }
}

TEST_F(JArea, FileWithoutImportsIsNotEmulated)
{
    SampleSpec recipe = jSpec(81, 1);
    // The same J sample built without imports must not be detected.
    recipe.withImports = false;
    const Sample s = makeJ(recipe, jOptionsFor(recipe));
    EXPECT_FALSE(detect(put(L"noimports.exe", s.file)));
}
