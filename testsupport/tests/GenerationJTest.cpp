// J-generation samples run whole in the project's emulator, as the infector
// runs itself: entry code, routine, run decoding, second stage, decrypted
// block, up to the POP that follows the PUSH naming the record. What the
// run leaves in memory must be what the factory says it built.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "bytes/LittleEndian.h"
#include "emu/InstructionShape.h"
#include "emu/MicroEmulator.h"
#include "streams/GenericMemoryStream.h"
#include "testsupport/GenerationJ.h"
#include "testsupport/tests/ReferenceCleaner.h"

using namespace factory;
using namespace factorytest;

namespace {

// The host seed and third argument follow the sample seed, the latter cycling through seven
// values.
SampleSpec jSpec(uint64_t seed, uint32_t layout)
{
    SampleSpec recipe;
    recipe.generation = Generation::J;
    recipe.seed = seed;
    recipe.layout = layout;
    recipe.host = makeHostProgram(seed * 5 + 1, L"j" + std::to_wstring(seed) + L".exe", 0x1400 + 0x91 * (seed % 7));
    return recipe;
}

struct Watch {
    uint32_t lastPushDisplacement = 0;
    bool lastWasPush = false;
    uint32_t stopVa = 0;
};

// Returns false once a dword memory POP comes directly after a dword memory PUSH, recording eip at
// that moment; every other instruction returns true.
bool stopAtPopAfterPush(MicroEmulator* emu, void* user)
{
    Watch* w = static_cast<Watch*>(user);
    const DecodedInstruction& d = emu->current;
    const bool push = d.mnemonic == MN_PUSH && d.operands[0].kind == OPK_MEMORY && d.operands[0].size == OPS_DWORD;
    const bool pop = d.mnemonic == MN_POP && d.operands[0].kind == OPK_MEMORY && d.operands[0].size == OPS_DWORD;
    if (w->lastWasPush && pop) {
        w->stopVa = emu->eip;
        return false;
    }
    // Any non-push clears the flag, so only an adjacent PUSH/POP pair counts.
    w->lastWasPush = push;
    if (push)
        w->lastPushDisplacement = uint32_t(d.operands[0].value);
    return true;
}

struct WholeRun {
    bool ran = false;
    Watch watch;
    std::vector<uint8_t> text, data;
};

// Maps .text and .data as the loader would and runs from the entry point.
WholeRun runWhole(const Sample& s, const JFacts& j)
{
    WholeRun out;
    ParsedFile f(s.file);
    // The sections are copied out, so the emulator's writes land in WholeRun and not in the parsed
    // file.
    const SectionEntry* text = f.image.section(1);
    const SectionEntry* data = f.image.section(2);
    out.text.assign(f.bytes.begin() + text->PointerToRawData,
                    f.bytes.begin() + text->PointerToRawData + text->SizeOfRawData);
    out.data.assign(f.bytes.begin() + data->PointerToRawData,
                    f.bytes.begin() + data->PointerToRawData + data->SizeOfRawData);
    streams::MemoryStream textStream(out.text.data(), uint32_t(out.text.size()));
    streams::MemoryStream dataStream(out.data.data(), uint32_t(out.data.size()));
    MicroEmulator emu;
    // Any setup failure returns with ran still false, which the test asserts.
    if (!emu.LoadStream(&textStream, stopAtPopAfterPush, j.entryVa, j.sectionStartVa) ||
        !emu.AttachImage(&f.stream, &f.image) || !emu.CreateStack() ||
        !emu.AddRegion(&dataStream, 0, j.dataVa, false, RA_DEFAULT))
        return out;
    // The run is capped at ten million steps.
    out.ran = emu.Run(&out.watch, 10000000, j.entryVa);
    return out;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, uint32_t at, uint32_t n)
{
    // No bounds check; callers pass ranges inside v.
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

} // namespace

TEST(GenerationJTest, WholeRunDecryptsTheBlockAndNamesTheRecord)
{
    for (uint32_t layout = 1; layout <= kJLayoutCount; ++layout) {
        for (uint64_t seed : {3ull, 0x77ull, 0xBEEFull}) {
            const SampleSpec recipe = jSpec(seed * 13 + layout, layout);
            // Variants: 0 is plain, 1 sets mode, 2 derives the key, 3 does both and adds 50 delay
            // iterations.
            for (uint32_t variant = 0; variant < 4; ++variant) {
                JOptions o = jOptionsFor(recipe);
                o.mode = variant & 1;
                o.deriveKey = variant & 2;
                o.delayIterations = variant == 3 ? 50 : 0;
                JFacts j;
                const std::optional<Sample> s = makeJSample(recipe, o, &j);
                ASSERT_TRUE(s) << "layout " << layout << " seed " << recipe.seed;
                SCOPED_TRACE(testing::Message()
                             << "layout " << layout << " seed " << recipe.seed << " variant " << variant);
                // Only known layouts have fixed record RVAs to compare against.
                if (layout <= kJKnownLayoutCount) {
                    EXPECT_EQ(j.options.recordRva, kJInitialRecordRvas[layout - 1]);
                }

                const WholeRun run = runWhole(*s, j);
                ASSERT_TRUE(run.ran);
                EXPECT_NE(run.watch.stopVa, 0u) << "the run must reach the POP after the PUSH";
                EXPECT_EQ(run.watch.lastPushDisplacement, j.capturedAddress);
                EXPECT_EQ(j.capturedAddress, s->facts.imageBase + j.options.recordRva + 0x14);
                // The block's offset in the copied .text is its VA minus the section start.
                const uint32_t blockOff = j.encryptedVa - j.sectionStartVa;
                EXPECT_EQ(slice(run.text, blockOff, j.decryptedLength), s->decryptedCode);
                EXPECT_EQ(le::load32(s->decryptedCode.data()), (j.encryptedVa << 16) + 0x0302EB);
                // The buffer may lie in .data or in .text; its offset is taken from the base of
                // whichever holds it.
                const std::vector<uint8_t>& buffer = j.bufferVa >= j.dataVa ? run.data : run.text;
                const uint32_t bufferOff = j.bufferVa - (j.bufferVa >= j.dataVa ? j.dataVa : j.sectionStartVa);
                EXPECT_EQ(slice(buffer, bufferOff, uint32_t(j.stageTwoDecoded.size())), j.stageTwoDecoded);
            }
        }
    }
}

TEST(GenerationJTest, RecordAndHostBlockLieInTheEntrySectionAndDecryptBack)
{
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        const SampleSpec recipe = jSpec(seed, 1 + seed % kJLayoutCount);
        JFacts j;
        const std::optional<Sample> s = makeJSample(recipe, jOptionsFor(recipe), &j);
        ASSERT_TRUE(s);
        const uint32_t x = j.options.recordRva;
        // The record's place inside the decrypted block is its VA minus the block's VA.
        const uint32_t recordInBlock = x + s->facts.imageBase - j.encryptedVa;
        // All 32 record bytes must lie within both the first 0x800 bytes and the decrypted length.
        ASSERT_LE(recordInBlock + 32, std::min<uint32_t>(0x800, j.decryptedLength));
        const uint8_t* record = s->decryptedCode.data() + recordInBlock;
        EXPECT_EQ(le::load32(record + 4), 1u);
        // Code offset plus the record's first and third dwords must give the host offset.
        EXPECT_EQ(s->facts.codeOffset + le::load32(record) + le::load32(record + 8), s->facts.hostOffset);
        EXPECT_LE(s->facts.hostBlockVa + s->facts.hostBlockLength, j.sectionStartVa + j.sectionSize);

        // Only the host offset and three record fields are filled in before decryptHost is called.
        Verdict v;
        v.hostOffset = s->facts.hostOffset;
        v.record.nameLength = le::load32(record + 12);
        v.record.hostSize = le::load32(record + 16);
        v.record.hostKey = le::load32(record + 28);
        const std::optional<RestoredHost> host = decryptHost(s->file, v);
        ASSERT_TRUE(host);
        EXPECT_EQ(host->bytes, recipe.host.bytes);
    }
}

TEST(GenerationJTest, SeedsVaryTheChoicesAndNewRecordRvasAreNeverKnownOnes)
{
    std::set<uint32_t> modes, derived, second, imports, xs;
    for (uint64_t seed = 1; seed <= 64; ++seed) {
        // kJLayoutCount is past the known layouts, so the record RVA is chosen per seed and must
        // never match the known table.
        const JOptions o = jOptionsFor(jSpec(seed, kJLayoutCount));
        modes.insert(o.mode);
        derived.insert(o.deriveKey);
        second.insert(o.secondSection);
        imports.insert(o.importCall);
        xs.insert(o.recordRva);
        EXPECT_EQ(std::count(std::begin(kJInitialRecordRvas), std::end(kJInitialRecordRvas), o.recordRva), 0);
    }
    EXPECT_EQ(modes.size(), 2u);
    EXPECT_EQ(derived.size(), 2u);
    EXPECT_EQ(second.size(), 2u);
    EXPECT_EQ(imports.size(), 2u);
    // Among 64 seeds, more than 50 distinct record RVAs must appear.
    EXPECT_GT(xs.size(), 50u);
    EXPECT_FALSE(makeSample(jSpec(1, kJLayoutCount + 1)));
    EXPECT_EQ(layoutCount(Generation::J), kJLayoutCount);
}

TEST(GenerationJTest, EntryCodeDoesNotLookLikeTheBasicStub)
{
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        const std::optional<Sample> s = makeSample(jSpec(seed, 1 + seed % kJLayoutCount));
        ASSERT_TRUE(s);
        ParsedFile f(s->file);
        const std::vector<uint8_t> code = entryCode(f);
        // Both counts stay below the threshold of 50 that basic stubs reach.
        EXPECT_LT(CountMatchingInstructions(code.data(), code.size(), IsRegisterImmediateAbove16Bits), 50u);
        EXPECT_LT(CountMatchingInstructions(code.data(), code.size(), IsRegisterRegister), 50u);
    }
}
