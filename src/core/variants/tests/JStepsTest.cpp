// The J handler's steps on hand-made input: run decoding, the reading of the
// decoded second stage, the derived key, the instruction shapes, and the
// bounds of the reads the shared clean makes through the handler.

#include <gtest/gtest.h>

#include <vector>

#include "emu/DecodedInstruction.h"
#include "variants/JKeySchedule.h"
#include "variants/JShapes.h"
#include "variants/JStageTwo.h"
#include "variants/tests/JTestArea.h"

namespace {

// Every stored byte of an encoded run (counter, length and data) is XORed with this key, and
// DecodeRuns is handed the same key to undo it.
constexpr uint8_t kRunKey = 0x5A;

// One run as encode writes it. dataBytes may fall short of length, which models a run whose stored
// length reaches past the end of the buffer.
struct Run {
    uint8_t counter;
    uint8_t length;    // as stored
    uint8_t dataBytes; // data bytes actually present
};

// Writes counter, length, then dataBytes data bytes per run, all XORed with kRunKey. The data
// bytes come from one rising sequence that starts at 0x10 and runs across all runs. A correct
// decode that keeps the accepted runs' data, in order, therefore reads 0x10, 0x11, ... from byte
// 0.
std::vector<uint8_t> encode(const std::vector<Run>& runs)
{
    std::vector<uint8_t> out;
    uint8_t next = 0x10;
    for (const Run& r : runs) {
        out.push_back(r.counter ^ kRunKey);
        out.push_back(r.length ^ kRunKey);
        for (uint8_t i = 0; i < r.dataBytes; ++i)
            out.push_back(uint8_t(next++ ^ kRunKey));
    }
    return out;
}

// expectedRuns counts the runs DecodeRuns reports; expectedLength is the total of their data bytes
// left at the front of the buffer.
struct RunsCase {
    const char* name;
    std::vector<Run> runs;
    uint32_t expectedRuns;
    uint32_t expectedLength;
};

} // namespace

TEST(JDecodeRunsTest, CountersLengthsAndEnds)
{
    // By these cases a counter may repeat the previous one or exceed it by one, starting as if the
    // previous were 0. For example, counters 0 1 1 2 with lengths 1+2+1+3 give 4 runs and 7 bytes.
    // Empty runs, lengths above 16 and runs cut off by the buffer end behave as the case names
    // state.
    const RunsCase cases[] = {
        {"counters 0 1 1 2 decode all four", {{0, 1, 1}, {1, 2, 2}, {1, 1, 1}, {2, 3, 3}}, 4, 7},
        {"a jump from 1 to 3 ends before that run", {{0, 1, 1}, {1, 2, 2}, {3, 4, 4}}, 2, 3},
        {"first counter 1 is the next expected one", {{1, 2, 2}, {2, 1, 1}}, 2, 3},
        {"first counter 2 ends at once", {{2, 2, 2}}, 0, 0},
        {"an empty run is skipped and not counted", {{0, 0, 0}, {1, 2, 2}, {1, 0, 0}}, 1, 2},
        {"length 16 is a run", {{0, 16, 16}}, 1, 16},
        {"length 17 ends decoding", {{0, 3, 3}, {1, 17, 17}}, 1, 3},
        {"a run cut off by the end is not decoded", {{0, 2, 2}, {0, 6, 3}}, 1, 2},
    };
    for (const RunsCase& c : cases) {
        std::vector<uint8_t> buffer = encode(c.runs);
        // Starts far from any expected value, so the checks prove DecodeRuns wrote the length,
        // including the writes of 0.
        uint32_t length = 0xFFFF;
        EXPECT_EQ(DecodeRuns(buffer.data(), uint32_t(buffer.size()), kRunKey, &length), c.expectedRuns) << c.name;
        EXPECT_EQ(length, c.expectedLength) << c.name;
        // Decoding happens in place: only the first length bytes are checked, and they must be the
        // surviving runs' data compacted in order.
        for (uint32_t i = 0; i < length; ++i)
            ASSERT_EQ(buffer[i], 0x10 + i) << c.name << ": decoded bytes in order at the front";
    }
    // A one-byte buffer holds a counter but no length byte. It yields no run, and the length
    // passed in as 1 must come back as 0.
    uint8_t one = 0 ^ kRunKey;
    uint32_t length = 1;
    EXPECT_EQ(DecodeRuns(&one, 1, kRunKey, &length), 0u);
    EXPECT_EQ(length, 0u);
}

namespace {

// The section start passed to ScanStageTwo. The cases below accept block addresses from exactly
// this value up to 0xC100 above it, both ends included.
constexpr uint32_t kSectionStart = 0x00401000;

// Encodes MOV r32, imm32 as opcode 0xB8 plus the register number, followed by the little-endian
// immediate. Register 1 is ECX, 2 is EDX and 6 is ESI.
void movImm(std::vector<uint8_t>& code, uint8_t reg, uint32_t imm)
{
    code.push_back(uint8_t(0xB8 + reg));
    for (int i = 0; i < 4; ++i)
        code.push_back(uint8_t(imm >> (8 * i)));
}

// MOV ECX, length; MOV ESI, address; [MOV EDX, key; XOR [ESI], EDX]
std::vector<uint8_t> stageTwo(uint32_t address, bool withKey, uint8_t xorSource = 2)
{
    std::vector<uint8_t> code;
    movImm(code, 1, 0x345);
    movImm(code, 6, address);
    if (withKey) {
        movImm(code, 2, 0xC0FFEE11);
        // 0x31 is XOR r/m32, r32. Its ModRM byte is 0x06 (mod 00, rm 110 = [ESI]) with the source
        // register in bits 3..5: source 2 (EDX) gives 0x16, and 3 (EBX) gives 0x1E.
        code.push_back(0x31);
        code.push_back(uint8_t(0x06 | (xorSource << 3)));
    }
    return code;
}

// Pads 32 NOPs past the code, so an instruction decoded near the end never reads outside the
// vector, but passes only the unpadded length. Every call is expected to succeed.
StageTwoFacts scan(std::vector<uint8_t> code, uint32_t maxInstructions = 16)
{
    const uint32_t length = uint32_t(code.size());
    code.resize(code.size() + 32, 0x90);
    StageTwoFacts facts;
    EXPECT_TRUE(ScanStageTwo(code.data(), length, maxInstructions, kSectionStart, facts));
    return facts;
}

} // namespace

TEST(JStageTwoTest, BlockAddressBoundsAndKey)
{
    const StageTwoFacts top = scan(stageTwo(kSectionStart + 0xC100, true));
    EXPECT_EQ(top.encryptedVa, kSectionStart + 0xC100) << "the last address in reach is still accepted";
    EXPECT_EQ(top.encryptedLength, 0x345u);
    EXPECT_EQ(top.xorKey, 0xC0FFEE11u);

    // One byte past the highest accepted address, both the address and the length come back as 0.
    const StageTwoFacts above = scan(stageTwo(kSectionStart + 0xC101, true));
    EXPECT_EQ(above.encryptedVa, 0u);
    EXPECT_EQ(above.encryptedLength, 0u);

    EXPECT_EQ(scan(stageTwo(kSectionStart - 1, true)).encryptedVa, 0u);
    EXPECT_EQ(scan(stageTwo(kSectionStart, true)).encryptedVa, kSectionStart);

    // Without the key instructions the block is still found, but xorKey stays 0.
    const StageTwoFacts derived = scan(stageTwo(kSectionStart + 0x200, false));
    EXPECT_EQ(derived.encryptedVa, kSectionStart + 0x200);
    EXPECT_EQ(derived.xorKey, 0u) << "no XOR through the loaded register: the key is to be derived";
    EXPECT_EQ(scan(stageTwo(kSectionStart + 0x200, true, 3)).xorKey, 0u) << "XOR from another register";
    // A limit of 3 instructions covers only the three MOVs, so the XOR is never reached.
    EXPECT_EQ(scan(stageTwo(kSectionStart + 0x200, true), 3).xorKey, 0u) << "no more instructions than runs";

    // Starting one byte in leaves 19 operand-size prefixes and then the NOP: a single 20-byte
    // instruction. The scan must fail on it rather than return facts.
    std::vector<uint8_t> prefixes(20, 0x66);
    prefixes.push_back(0x90);
    prefixes.resize(prefixes.size() + 32, 0x90);
    StageTwoFacts facts;
    EXPECT_FALSE(ScanStageTwo(prefixes.data() + 1, 20, 4, kSectionStart, facts)) << "an instruction above 16 bytes";
}

TEST(JStageTwoTest, DerivedKeyConstant)
{
    // Worked number: 0x00401234 << 16 keeps 0x12340000 in 32 bits, and adding 0x0302EB gives
    // 0x123702EB. The low word 0x02EB, stored little-endian, is the bytes EB 02.
    static_assert(DerivedFirstDword(0x00401234) == 0x123702EB, "(address << 16) + 0x0302EB");
    static_assert((DerivedFirstDword(0x12345678) & 0xFFFF) == 0x02EB, "EB 02: a jump over the upper half");
    // 0xFFFF0000 + 0x0302EB wraps past 2^32 to 0x000202EB. The right side is computed in uint32_t,
    // so it wraps the same way.
    static_assert(DerivedFirstDword(0xFFFFFFFF) == 0x0002EB + 0xFFFF0000u + 0x30000u, "modulo 2^32");
    // The encrypted first dword is the derived plain dword XOR the key, so XORing it with
    // DerivedFirstDword of the address gives the key back.
    EXPECT_EQ(DeriveKeyFrom(0x123702EB ^ 0xA5A5A5A5, 0x00401234), 0xA5A5A5A5u);
}

namespace {

// shape is the value DetectionShapeOf should return, and -1 means none.
struct ShapeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t shape;
};

} // namespace

TEST(JShapesTest, DetectionShapes)
{
    constexpr uint32_t eip = 0x00402000, half = 0x1000;
    // A branch counts as shape 0 only when its target lies more than half past eip. JMP rel 0x1001
    // reaches eip+5+0x1001 = eip+0x1006, past 0x1000, whereas rel 0xFFB reaches exactly eip+0x1000
    // and does not count. Shapes 1 to 5 are the byte load from [ESI], the byte register XOR, the
    // byte store to [EDI], CALL through a register, and a 0x66-prefixed 16-bit immediate. The
    // dword forms of these return -1.
    const ShapeCase cases[] = {
        {"JMP rel32 more than half ahead", {0xE9, 0x01, 0x10, 0, 0}, 0},
        {"JMP rel32 exactly half ahead", {0xE9, 0xFB, 0x0F, 0, 0}, -1},
        {"JMP back", {0xE9, 0x00, 0xE0, 0xFF, 0xFF}, -1},
        {"CALL rel32 far ahead", {0xE8, 0x00, 0x20, 0, 0}, 0},
        {"JNZ rel32 far ahead", {0x0F, 0x85, 0x00, 0x20, 0, 0}, 0},
        {"JECXZ near", {0xE3, 0x10}, -1},
        {"LOOP does not count", {0xE2, 0x7F}, -1},
        {"MOV AL, [ESI]", {0x8A, 0x06}, 1},
        {"MOV EAX, [ESI]", {0x8B, 0x06}, -1},
        {"XOR AL, BL", {0x30, 0xD8}, 2},
        {"XOR EAX, EBX", {0x31, 0xD8}, -1},
        {"MOV [EDI], AL", {0x88, 0x07}, 3},
        {"MOV [EDI], EAX", {0x89, 0x07}, -1},
        {"CALL EAX", {0xFF, 0xD0}, 4},
        {"CALL [EAX]", {0xFF, 0x10}, -1},
        {"MOV CX, 0x1234", {0x66, 0xB9, 0x34, 0x12}, 5},
        {"XOR DX, 0x1234", {0x66, 0x81, 0xF2, 0x34, 0x12}, 5},
        {"MOV ECX, 0x1234", {0xB9, 0x34, 0x12, 0, 0}, -1},
    };
    for (const ShapeCase& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        // Padding keeps Decode's reads inside the vector for short encodings.
        bytes.resize(32, 0x90);
        DecodedInstruction d;
        d.Decode(bytes.data());
        EXPECT_EQ(DetectionShapeOf(d, eip, half), c.shape) << c.name;
    }
}

TEST(JShapesTest, PushAndPopOfDwordMemory)
{
    const auto decoded = [](std::vector<uint8_t> bytes) {
        bytes.resize(32, 0x90);
        DecodedInstruction d;
        d.Decode(bytes.data());
        return d;
    };
    // FF /6 with ModRM 0x35 (mod 00, rm 101) is PUSH dword [disp32]. The decoded memory operand
    // carries the absolute address 0x00401234.
    const DecodedInstruction push = decoded({0xFF, 0x35, 0x34, 0x12, 0x40, 0x00});
    EXPECT_TRUE(IsDwordMemoryPush(push));
    EXPECT_EQ(uint32_t(push.operands[0].value), 0x00401234u);
    // FF 30 pushes dword [EAX] and counts. A register PUSH (0x50) or POP (0x58) does not, and 8F
    // 05 is POP dword [disp32].
    EXPECT_TRUE(IsDwordMemoryPush(decoded({0xFF, 0x30})));
    EXPECT_FALSE(IsDwordMemoryPush(decoded({0x50})));
    EXPECT_TRUE(IsDwordMemoryPop(decoded({0x8F, 0x05, 0, 0x20, 0x40, 0})));
    EXPECT_FALSE(IsDwordMemoryPop(decoded({0x58})));
}

namespace {

// Reaches the handler's own slots the way the shared clean does.
class JProbe : public MorbaneVariantJ {
public:
    // Sets the handler's file path, then opens it. The two accessors below read state that exists
    // only after this returns true.
    bool openForCleaning(const std::wstring& path)
    {
        filePath = path;
        return open(false);
    }
    uint32_t entrySectionOffset() const { return sectionFileOffset; }
    uint64_t scratchSize() const { return tempStream->size(); }
};

} // namespace

using jtest::JArea;

TEST_F(JArea, InputReadsStayInsideTheScratchCopy)
{
    const factory::SampleSpec recipe = jtest::jSpec(91, 1);
    const factory::Sample s = jtest::makeJ(recipe, factory::jOptionsFor(recipe));
    const std::wstring path = put(L"probe.exe", s.file);
    JProbe probe;
    ASSERT_TRUE(probe.openForCleaning(path));
    const uint32_t start = probe.entrySectionOffset();
    const uint64_t size = probe.scratchSize();
    uint8_t buf[16];
    // The accepted window is [entry section offset, offset + scratch size). A 16-byte read ending
    // exactly at its end passes, and one byte later fails.
    EXPECT_TRUE(probe.readInput(buf, 16, uint32_t(start + size - 16))) << "a read that ends at the end";
    EXPECT_FALSE(probe.readInput(buf, 16, uint32_t(start + size - 15)));
    EXPECT_FALSE(probe.readInput(buf, 16, start - 8)) << "before the section, also when the offsets wrap";
    // 0xFFFFFFF8 + 16 wraps to 8 in 32 bits, so a bounds check on the sum alone would accept it.
    EXPECT_FALSE(probe.readInput(buf, 16, 0xFFFFFFF8));
    // readInput returns the file's own bytes at the host offset.
    EXPECT_TRUE(probe.readInput(buf, 8, uint32_t(s.facts.hostOffset)));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8),
              std::vector<uint8_t>(s.file.begin() + s.facts.hostOffset, s.file.begin() + s.facts.hostOffset + 8));
    uint32_t codeVa = 0;
    // decryptCode returns the inner key and writes the code's virtual address.
    EXPECT_EQ(probe.decryptCode(0, &codeVa), s.facts.innerKey);
    EXPECT_EQ(codeVa, s.facts.codeVa);
    uint8_t block[64];
    ASSERT_TRUE(probe.readDecrypted(0, block, 64, 0));
    EXPECT_EQ(std::vector<uint8_t>(block, block + 64),
              std::vector<uint8_t>(s.decryptedCode.begin(), s.decryptedCode.begin() + 64));
    // close must remove the scratch copy, so none remain afterwards.
    probe.close();
    EXPECT_TRUE(scratchEntries().empty());
}
