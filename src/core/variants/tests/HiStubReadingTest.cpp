// The static reading of H/I stubs over hand-assembled code: word
// operations, the jump chain, the loop location and parse, the second stage
// and the CALL count.

#include <gtest/gtest.h>

#include <vector>

#include "bytes/LittleEndian.h"
#include "emu/Mnemonic.h"
#include "streams/GenericMemoryStream.h"
#include "variants/HiCallCount.h"
#include "variants/HiLoopScan.h"
#include "variants/HiSecondStage.h"
#include "variants/HiStubStart.h"
#include "variants/HiWordOperation.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the left operand by value and appends to that copy, so a chain like a + b + c builds a new
// vector from left to right and leaves every named constant unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Puts n copies of b end to end, so n of 0 gives an empty vector; the tests use it for NOP padding
// and for runs of identical CALL or JMP encodings.
Bytes repeat(const Bytes& b, size_t n)
{
    Bytes out;
    for (size_t i = 0; i < n; ++i)
        out = out + b;
    return out;
}

// JMP rel32 from offset `at` of code at entryRva to an RVA.
Bytes jmpTo(uint32_t entryRva, uint32_t at, uint32_t target)
{
    // The rel32 displacement counts from the end of the 5-byte JMP. With entry 0x1000, at 0 and
    // target 0x20000 it is 0x20000 - 0x1005 = 0x1EFFB; a target below the JMP wraps in unsigned
    // arithmetic to a negative displacement.
    return Bytes{0xE9} + le::bytesOf32(target - (entryRva + at + 5));
}

const Bytes kNop = {0x90};

} // namespace

// The table pins down the arithmetic: ADD wraps modulo 2^32 (0xFFFFFFFF + 2 = 1), and rotate
// counts act modulo 32, so ROR by 36 equals ROR by 4 (0x12345678 -> 0x81234567). SHL by 32 leaves
// the value unchanged, and MOV and CMP both yield 0xFFFFFFFF whatever their operands.
TEST(HiWordOperationTest, EachMnemonicAndCountsModulo32)
{
    struct Case {
        uint32_t mnemonic, v, x, expected;
    };
    const Case cases[] = {
        {MN_ADD, 0xFFFFFFFF, 2, 1},
        {MN_SUB, 1, 2, 0xFFFFFFFF},
        {MN_XOR, 0xF0F0F0F0, 0xFF00FF00, 0x0FF00FF0},
        {MN_AND, 0x12345678, 0xFF00, 0x5600},
        {MN_OR, 0x12340000, 0x5678, 0x12345678},
        {MN_ROL, 0x80000001, 1, 0x00000003},
        {MN_ROR, 0x80000001, 1, 0xC0000000},
        {MN_ROL, 0x12345678, 32, 0x12345678},
        {MN_ROR, 0x12345678, 36, 0x81234567},
        {MN_SHL, 0x12345678, 32, 0x12345678},
        {MN_SHL, 0x12345678, 4, 0x23456780},
        {MN_SHR, 0x80000000, 31, 1},
        {MN_MOV, 0x12345678, 0, 0xFFFFFFFF},
        {MN_CMP, 5, 5, 0xFFFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(applyWordOperation(c.mnemonic, c.v, c.x), c.expected) << "mnemonic " << c.mnemonic << " x " << c.x;

    // Order matters. ADD 1 then ROL 4 turns 0x0FFFFFFF into 0x10000000 and then into 0x00000001,
    // while ROL first would give 0xFFFFFFF0 + 1 = 0xFFFFFFF1.
    HiLoop loop;
    loop.append(MN_ADD, 1);
    loop.append(MN_ROL, 4);
    EXPECT_EQ(applyLoop(loop, 0x0FFFFFFF), 0x00000001u) << "operations apply in list order";
}

TEST(HiStubStartTest, FollowsTheJumpChainToTheStub)
{
    constexpr uint32_t kEntry = 0x1000;
    struct Case {
        const char* name;
        Bytes code;
        uint32_t expected;
    };
    // The first JMP (5 bytes), five 5-byte CALLs and two NOPs add up to exactly 0x20 bytes. That
    // puts the second JMP at offset 0x20, the first JMP's target, so the walk must follow both
    // jumps.
    const Bytes chainHead = jmpTo(kEntry, 0, kEntry + 0x20) + repeat({0xE8, 0, 0, 0, 0}, 5) + repeat(kNop, 2);
    // Targets up to 0x100 count as no stub and yield 0, while 0x101 is already taken as the stub.
    // In the conditional case, JE at offset 1 ends at 3 and jumps 0x10 further, to 0x13, where the
    // JMP sits.
    const Case cases[] = {
        {"far target ends the walk", jmpTo(kEntry, 0, 0x20000), 0x20000},
        {"target in the headers", jmpTo(kEntry, 0, 0x80), 0},
        {"target 0x100", jmpTo(kEntry, 0, 0x100), 0},
        {"target 0x101 wraps out of the window", jmpTo(kEntry, 0, 0x101), 0x101},
        {"chain leaves the first 0x400 bytes", chainHead + jmpTo(kEntry, 0x20, kEntry + 0x500), kEntry + 0x500},
        {"conditional jump taken", Bytes{0x90, 0x74, 0x10} + repeat(kNop, 0x10) + jmpTo(kEntry, 0x13, kEntry + 0x400),
         kEntry + 0x400},
        {"no jump at all", {}, 0},
    };
    for (const Case& c : cases) {
        // Each case gets 0x600 NOPs appended so the walk has bytes after every instruction; the
        // empty case is then NOPs only and must yield 0.
        const Bytes code = c.code + repeat(kNop, 0x600);
        EXPECT_EQ(findStubStart(code.data(), static_cast<uint32_t>(code.size()), kEntry), c.expected) << c.name;
    }
    // The walk needs 16 bytes after every instruction start.
    const Bytes shortCode = repeat(kNop, 4) + jmpTo(kEntry, 4, 0x20000) + repeat(kNop, 11);
    EXPECT_EQ(findStubStart(shortCode.data(), static_cast<uint32_t>(shortCode.size()), kEntry), 0u);
    const Bytes longEnough = shortCode + kNop;
    EXPECT_EQ(findStubStart(longEnough.data(), static_cast<uint32_t>(longEnough.size()), kEntry), 0x20000u);
}

namespace {

// A loop body on the working operand [EBP-4]: ADD, XOR, ROL, then the bound.
const Bytes kAdd = {0x81, 0x45, 0xFC, 0x11, 0x22, 0x33, 0x44};     // add dword [ebp-4], 0x44332211
// Opcode 0x83 carries an 8-bit immediate; 0xF0 is sign-extended to 0xFFFFFFF0.
const Bytes kXor8 = {0x83, 0x75, 0xFC, 0xF0};                      // xor dword [ebp-4], -16
const Bytes kRol = {0xC1, 0x45, 0xFC, 0x07};                       // rol dword [ebp-4], 7
const Bytes kMovWork = {0xC7, 0x45, 0xFC, 0, 0, 0, 0};             // mov dword [ebp-4], 0
// The immediate compared with ECX is the loop bound, which the parse stores as wordCount.
const Bytes kCmpBound = Bytes{0x81, 0xF9} + le::bytesOf32(0x1000); // cmp ecx, 0x1000
const Bytes kLoad = {0x8B, 0x04, 0x0E};                            // mov eax, [esi+ecx]

// The span is the code size the bound must stay below: with the 0x1000 bound the default 0x8000
// passes and a span of 0x1000 fails. The appended 0x200 NOPs keep reads inside the stream.
bool parse(const Bytes& code, HiLoop& loop, uint32_t span = 0x8000)
{
    Bytes file = code + repeat(kNop, 0x200);
    streams::MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    return parseLoop(stream, file.size(), 0, span, loop);
}

} // namespace

TEST(HiLoopParseTest, CollectsOperationsUpToTheBound)
{
    HiLoop loop;
    // The load and the INC ECX (0x41) do not touch [EBP-4], so only the ADD, XOR and ROL are
    // collected.
    ASSERT_TRUE(parse(kLoad + kAdd + Bytes{0x41} + kXor8 + kRol + kCmpBound, loop));
    ASSERT_EQ(loop.operationCount, 3u);
    EXPECT_EQ(loop.operations[0].mnemonic, uint32_t(MN_ADD));
    EXPECT_EQ(loop.operations[0].operand, 0x44332211u);
    EXPECT_EQ(loop.operations[1].mnemonic, uint32_t(MN_XOR));
    EXPECT_EQ(loop.operations[1].operand, 0xFFFFFFF0u) << "8-bit immediates are sign-extended";
    EXPECT_EQ(loop.operations[2].mnemonic, uint32_t(MN_ROL));
    EXPECT_EQ(loop.wordCount, 0x1000u);

    // A jump is followed once the body has begun: the bound lies at its target.
    ASSERT_TRUE(parse(kAdd + Bytes{0xEB, 0x08} + repeat({0xE8, 0, 0, 0, 0}, 1) + repeat(kNop, 3) + kCmpBound, loop));
    EXPECT_EQ(loop.operationCount, 1u);
    EXPECT_EQ(loop.wordCount, 0x1000u);
}

TEST(HiLoopParseTest, WalkEndsAndFailures)
{
    struct Case {
        const char* name;
        Bytes code;
        uint32_t span;
    };
    // Ten JMPs in a row fail while nine (below) succeed, which fixes the chain limit. In the
    // leading-JMP case, stepping over EB 07 meets the CMP bound before any operation and fails;
    // following the jump would instead have reached the ADD.
    const Case cases[] = {
        {"conditional jump before the bound", kAdd + Bytes{0x75, 0x00} + kCmpBound, 0x8000},
        {"CALL before the bound", kAdd + Bytes{0xE8, 0, 0, 0, 0} + kCmpBound, 0x8000},
        {"no operation", kLoad + kCmpBound, 0x8000},
        {"bound not below the code span", kAdd + kCmpBound, 0x1000},
        {"window of 0x70 bytes exhausted", kAdd + repeat(kNop, 0x70) + kCmpBound, 0x8000},
        {"ten jumps in a row", kAdd + repeat({0xEB, 0x00}, 10) + kCmpBound, 0x8000},
        // A JMP before the first operation is stepped over, not followed.
        {"leading JMP not followed", Bytes{0xEB, 0x07} + kCmpBound + Bytes{0x90} + kAdd + kCmpBound, 0x8000},
    };
    for (const Case& c : cases) {
        HiLoop loop;
        EXPECT_FALSE(parse(c.code, loop, c.span)) << c.name;
    }
    HiLoop loop;
    EXPECT_TRUE(parse(kAdd + repeat({0xEB, 0x00}, 9) + kCmpBound, loop)) << "nine jumps in a row";
    // A MOV of an immediate into the working operand is an operation too.
    ASSERT_TRUE(parse(kAdd + kMovWork + kCmpBound, loop));
    EXPECT_EQ(loop.operations[1].mnemonic, uint32_t(MN_MOV));
}

TEST(HiLoopLocationTest, FindsTheLoopAfterTheRegionAddressLoad)
{
    constexpr uint32_t kCodeStart = 0x401000, kCodeEnd = 0x408000;
    // The MOV into [EBP-4] plus one NOP is 8 bytes and the MOV ESI is 5, so the look-ahead resumes
    // at 13. In the jump case, JMP +5 at 13 lands at 20, which becomes loopOffset.
    const Bytes head = kMovWork + Bytes{0x90};
    const Bytes loadRegion = Bytes{0xBE} + le::bytesOf32(0x401400);  // mov esi, 0x401400
    // 0x408000 equals codeEnd and is rejected, so the region must lie below codeEnd.
    const Bytes loadOutside = Bytes{0xBE} + le::bytesOf32(0x408000); // mov esi, codeEnd
    struct Case {
        const char* name;
        Bytes code;
        bool found;
        uint32_t loopOffset;
    };
    const Case cases[] = {
        {"body right after", head + loadRegion + Bytes{0x31, 0xC9} + kLoad + kAdd + kCmpBound, true, 13},
        {"body through a jump", head + loadRegion + Bytes{0xEB, 0x05} + repeat(kNop, 5) + kLoad + kAdd, true, 20},
        {"address outside the code", head + loadOutside + kLoad + kAdd, false, 0},
        {"CALL ends the look-ahead", head + loadRegion + Bytes{0xE8, 0, 0, 0, 0} + kAdd, false, 0},
        {"no working operand first", loadRegion + kLoad + kAdd, false, 0},
    };
    for (const Case& c : cases) {
        Bytes file = c.code + repeat(kNop, 0x200);
        streams::MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
        HiLoopLocation location;
        const bool found = locateLoop(file.data(), static_cast<uint32_t>(file.size()), 0, kCodeStart, kCodeEnd, stream,
                                      file.size(), location);
        EXPECT_EQ(found, c.found) << c.name;
        // location is compared only when a loop was both expected and found.
        if (found && c.found) {
            EXPECT_EQ(location.loopOffset, c.loopOffset) << c.name;
            EXPECT_EQ(location.regionVa, 0x401400u) << c.name;
        }
    }
}

TEST(HiSecondStageTest, KeyFromTheFirstInstructionAndTheLeaAddress)
{
    constexpr uint32_t kCodeStart = 0x401000, kCodeEnd = 0x408000;
    const Bytes keyLoad = Bytes{0xB9} + le::bytesOf32(0xCAFEF00D); // mov ecx, key
    const Bytes lea = Bytes{0x8D, 0x15} + le::bytesOf32(0x401428); // lea edx, [0x401428]
    const Bytes leaAtStart = Bytes{0x8D, 0x15} + le::bytesOf32(kCodeStart);
    struct Case {
        const char* name;
        Bytes code;
        bool ok;
    };
    const Case cases[] = {
        {"key then LEA", keyLoad + lea, true},
        {"LEA after codeStart's LEA", keyLoad + leaAtStart + lea, true},
        {"only a LEA at codeStart", keyLoad + leaAtStart, false},
        {"LEA beyond the first 0x40 bytes", keyLoad + repeat(kNop, 0x3B) + lea, false},
        {"LEA starting at 0x3F", keyLoad + repeat(kNop, 0x3A) + lea, true},
        {"key of 0", Bytes{0xB9} + le::bytesOf32(0) + lea, false},
    };
    for (const Case& c : cases) {
        const Bytes code = c.code + repeat(kNop, 80);
        HiSecondStage stage;
        // Only 80 bytes are given to the reader. A 5-byte key load plus 0x3B NOPs puts the LEA at
        // 0x40 and it is rejected, while 0x3A NOPs put it at 0x3F and it is accepted. A LEA of
        // codeStart itself is passed over in favour of a later one, and a key of 0 fails.
        EXPECT_EQ(readSecondStage(code.data(), 80, kCodeStart, kCodeEnd, stage), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(stage.innerKey, 0xCAFEF00Du) << c.name;
            EXPECT_EQ(stage.codeVa, 0x401428u) << c.name;
        }
    }
}

TEST(HiCallCountTest, CountsCallsAmongTheFirstHundredInstructions)
{
    const Bytes call = {0xE8, 0, 0, 0, 0};
    const Bytes fifty = repeat(call, 50) + repeat(kNop, 50);
    // 50 CALLs then 50 NOPs fill exactly the first 100 instructions, so all 50 CALLs count.
    EXPECT_EQ(countCalls(fifty.data(), static_cast<uint32_t>(fifty.size())), 50u);
    // 51 NOPs leave room for only 49 CALLs among the first 100 instructions.
    const Bytes late = repeat(kNop, 51) + repeat(call, 60);
    EXPECT_EQ(countCalls(late.data(), static_cast<uint32_t>(late.size())), 49u)
        << "the 101st instruction is not counted";
    const Bytes calls = repeat(call, 100);
    // 150 bytes hold exactly 30 five-byte CALLs, so the count stops there even though the vector
    // holds 100.
    EXPECT_EQ(countCalls(calls.data(), 5 * 30), 30u) << "counting stops where the bytes end";
}
