// The run loop: budgets, the first step, the callback's refusal, the
// same-place rule, Skip, and whole runs (a decryption loop, resuming after a
// fault, arbitrary bytes as code).

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "emu/EmuStatus.h"
#include "emu/tests/EmulatorRig.h"

using namespace emutest;
using namespace emustatus;

namespace {

const std::vector<uint8_t> kNops(16, 0x90);

TEST(MicroEmulatorRun, RefusesBeforeALoad)
{
    MicroEmulator e;
    EXPECT_FALSE(e.Run(nullptr, 0, kCodeBase));
    EXPECT_FALSE(e.Skip(1));
}

TEST(MicroEmulatorRun, OneStepBudgetExecutesNothing)
{
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load({0x40}));
    rig.allowed = 100;
    EXPECT_FALSE(rig.emu.Run(&rig, 1, kCodeBase));
    EXPECT_EQ(rig.emu.eax, 0u);
    EXPECT_EQ(rig.calls, 0u);
}

TEST(MicroEmulatorRun, StartAddressOutsideTheRegionsFails)
{
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load({0x40}));
    EXPECT_FALSE(rig.emu.Run(&rig, 10, 0x700000));
}

// The first run after a load starts at the entry address.
TEST(MicroEmulatorRun, FirstRunWithoutStartAddressBeginsAtTheEntry)
{
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load({0x40, 0x40}));
    rig.allowed = 2;
    EXPECT_TRUE(rig.emu.Run(&rig, 0, 0));
    EXPECT_EQ(rig.emu.eax, 2u);
    EXPECT_EQ(rig.emu.eip, kCodeBase + 2);
}

TEST(MicroEmulatorRun, CallbackRefusingTheSecondInstruction)
{
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load({0x40, 0x41}));
    EXPECT_TRUE(rig.Execute(1));
    EXPECT_EQ(rig.emu.eax, 1u); // executed
    EXPECT_EQ(rig.emu.ecx, 0u); // refused
    EXPECT_EQ(rig.emu.eip, kCodeBase + 1);
    EXPECT_EQ(rig.emu.current.mnemonic, MN_INC);
    EXPECT_EQ(rig.emu.executedCount, 2u);
    // The next run continues with the refused instruction.
    EXPECT_TRUE(rig.Execute(1, 0));
    EXPECT_EQ(rig.emu.ecx, 1u);
}

// With maxSteps 0 (or all ones) a refusal of the first instruction stops the
// run at once, with the instruction pointer back on that executed instruction.
TEST(MicroEmulatorRun, RefusedFirstInstructionWithDefaultBudget)
{
    for (uint32_t maxSteps : {0u, 0xFFFFFFFFu}) {
        EmulatorRig rig;
        ASSERT_TRUE(rig.Load({0x40, 0x41}));
        rig.allowed = 0;
        EXPECT_TRUE(rig.emu.Run(&rig, maxSteps, kCodeBase));
        EXPECT_EQ(rig.emu.eax, 1u);
        EXPECT_EQ(rig.emu.ecx, 0u);
        EXPECT_EQ(rig.emu.eip, kCodeBase);
        EXPECT_EQ(rig.calls, 1u);
    }
    // An explicit budget ignores that first refusal.
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load({0x40, 0x41}));
    rig.allowed = 0;
    EXPECT_TRUE(rig.emu.Run(&rig, 10, kCodeBase));
    EXPECT_EQ(rig.calls, 2u);
    EXPECT_EQ(rig.emu.eip, kCodeBase + 1);
}

// maxSteps n executes n - 1 instructions and counts n; the instruction
// pointer rests on the last one executed. The first run fixes the budget
// that later runs without a count share.
TEST(MicroEmulatorRun, BudgetIsSharedAcrossRuns)
{
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load(std::vector<uint8_t>(64, 0x40)));
    rig.allowed = 1000;
    EXPECT_TRUE(rig.emu.Run(&rig, 10, kCodeBase));
    EXPECT_EQ(rig.emu.eax, 9u);
    EXPECT_EQ(rig.emu.executedCount, 10u);
    EXPECT_EQ(rig.emu.stepLimit, 9u);
    EXPECT_EQ(rig.emu.eip, kCodeBase + 8);
    // The budget is used up: nothing remains, and nothing wraps around.
    EXPECT_FALSE(rig.emu.Run(&rig, 0, 0));
    EXPECT_EQ(rig.emu.eax, 9u);
    // A new start address restarts the count within the same limit.
    EXPECT_TRUE(rig.emu.Run(&rig, 0, kCodeBase));
    EXPECT_EQ(rig.emu.eax, 9u + 8u);
}

TEST(MicroEmulatorRun, JumpToItselfStopsAfterAMillionSteps)
{
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load({0xEB, 0xFE}));
    rig.allowed = 0xFFFFFFFF;
    EXPECT_TRUE(rig.emu.Run(&rig, 0, kCodeBase));
    EXPECT_EQ(rig.emu.status, kRunning);
    EXPECT_EQ(rig.emu.executedCount, 1u + MicroEmulator::kMaxSamePlaceSteps + 1u);
    EXPECT_EQ(rig.emu.eip, kCodeBase);
}

TEST(MicroEmulatorRun, SkipStepsOverWithoutExecuting)
{
    EmulatorRig rig;
    // cmp eax,ebx; jz +0x10; inc ecx
    ASSERT_TRUE(rig.Load({0x39, 0xD8, 0x74, 0x10, 0x41}));
    rig.emu.eax = 5;
    rig.emu.ebx = 5;
    ASSERT_TRUE(rig.Execute(1));
    rig.emu.eflags = 2;
    EXPECT_FALSE(rig.emu.Skip(0));
    EXPECT_TRUE(rig.emu.Skip(1));
    EXPECT_EQ(rig.emu.eip, kCodeBase + 4);
    EXPECT_EQ(rig.emu.eflags, 2u);
    ASSERT_TRUE(rig.Execute(1, 0));
    EXPECT_EQ(rig.emu.ecx, 1u);
}

TEST(MicroEmulatorRun, SkipPastTheRegionEnd)
{
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load(kNops));
    ASSERT_TRUE(rig.Execute(1));
    EXPECT_FALSE(rig.emu.Skip(kCodeSize));
    EXPECT_EQ(rig.emu.status, kOutOfRegion);
}

// An instruction needs 17 bytes left in its region.
TEST(MicroEmulatorRun, FetchNeedsSeventeenBytes)
{
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load(kNops));
    rig.allowed = 0;
    EXPECT_TRUE(rig.emu.Run(&rig, 0, kCodeBase + kCodeSize - 17));
    EXPECT_FALSE(rig.emu.Run(&rig, 0, kCodeBase + kCodeSize - 16));
    EXPECT_EQ(rig.emu.status, kOutOfRegion);
}

// XOR-decrypts 0x400 bytes in place, dword by dword, with a rolling key.
TEST(MicroEmulatorRun, DecryptionLoop)
{
    const uint32_t count = 0x100;
    std::vector<uint8_t> plain(count * 4);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(i * 7 + 3);
    EmulatorRig rig;
    uint32_t key = 0x1BADB002;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        for (int b = 0; b < 4; ++b)
            word |= uint32_t(plain[4 * i + b]) << (8 * b);
        rig.SetDword(kDataBase + 4 * i, word ^ key);
        key = key * 5 + 0x11;
    }
    const std::vector<uint8_t> code = {
        0xBE, 0x00, 0x00, 0x50, 0x00, // mov esi, 0x500000
        0xB9, 0x00, 0x01, 0x00, 0x00, // mov ecx, 0x100
        0xBB, 0x02, 0xB0, 0xAD, 0x1B, // mov ebx, key
        0x31, 0x1E,                   // loop: xor [esi], ebx
        0x8D, 0x1C, 0x9B,             // lea ebx, [ebx+ebx*4]
        0x83, 0xC3, 0x11,             // add ebx, 0x11
        0x83, 0xC6, 0x04,             // add esi, 4
        0x49,                         // dec ecx
        0x75, 0xF2,                   // jnz loop
        0xCC,                         // int3
    };
    ASSERT_TRUE(rig.Load(code));
    rig.allowed = 0xFFFFFFFF;
    // Stop at the int3.
    auto stopAtInt3 = [](MicroEmulator* e, void*) { return e->current.mnemonic != MN_INT3; };
    rig.emu.stepCallback = stopAtInt3;
    EXPECT_TRUE(rig.emu.Run(&rig, 0, kCodeBase));
    EXPECT_EQ(rig.emu.eip, kCodeBase + uint32_t(code.size()) - 1);
    EXPECT_EQ(rig.emu.ecx, 0u);
    EXPECT_EQ(std::vector<uint8_t>(rig.data.begin(), rig.data.begin() + plain.size()), plain);
    EXPECT_EQ(rig.emu.executedCount, 3u + 6u * count + 1u);
}

// Self-modifying code: an instruction rewritten by the code itself runs in
// its new form.
TEST(MicroEmulatorRun, SelfModifyingCode)
{
    EmulatorRig rig;
    const std::vector<uint8_t> code = {
        0xB9, 0x03, 0x00, 0x00, 0x00,             // mov ecx, 3
        0x40,                                     // again: inc eax  (patched to inc edx)
        0xC6, 0x05, 0x05, 0x10, 0x40, 0x00, 0x42, // mov byte [0x401005], 0x42
        0x49,                                     // dec ecx
        0x75, 0xF5,                               // jnz again
    };
    ASSERT_TRUE(rig.Load(code));
    ASSERT_TRUE(rig.Execute(1 + 4 * 3));
    EXPECT_EQ(rig.emu.eax, 1u);
    EXPECT_EQ(rig.emu.edx, 2u);
}

// A run that touches unmapped memory stops on the faulting instruction;
// the caller maps the address and the next run re-executes it.
TEST(MicroEmulatorRun, ResumesAfterMappingTheFaultAddress)
{
    EmulatorRig rig;
    const std::vector<uint8_t> code = {
        0x40,                               // inc eax
        0x8B, 0x1D, 0x10, 0x00, 0x70, 0x00, // mov ebx, [0x700010]
        0x43,                               // inc ebx
    };
    ASSERT_TRUE(rig.Load(code));
    rig.allowed = 100;
    EXPECT_FALSE(rig.emu.Run(&rig, 100, kCodeBase));
    EXPECT_EQ(rig.emu.status, kAccessViolation);
    EXPECT_EQ(rig.emu.faultAddress, 0x700010u);
    EXPECT_EQ(rig.emu.eip, kCodeBase + 1);
    EXPECT_EQ(rig.emu.eax, 1u);

    std::vector<uint8_t> page(0x1000, 0);
    page[0x10] = 0x41;
    auto stream = std::make_unique<streams::MemoryStream>(page.data(), 0x1000);
    ASSERT_TRUE(rig.emu.AddRegion(stream.release(), 0x1000, 0x700000, true, RA_DEFAULT));
    rig.calls = 0;
    rig.allowed = 2;
    EXPECT_TRUE(rig.emu.Run(&rig, 0, 0));
    EXPECT_EQ(rig.emu.ebx, 0x42u);
    EXPECT_EQ(rig.emu.eax, 1u);
}

TEST(MicroEmulatorRun, StackExhaustion)
{
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load({0x50, 0xEB, 0xFD})); // push eax; jmp back
    rig.allowed = 0xFFFFFFFF;
    EXPECT_FALSE(rig.emu.Run(&rig, 0, kCodeBase));
    EXPECT_EQ(rig.emu.status, kStackOverflow);
    EXPECT_EQ(rig.emu.esp, MicroEmulator::kStackBase);
    EXPECT_EQ(rig.emu.eip, kCodeBase);
}

TEST(MicroEmulatorRun, RunningOffTheCode)
{
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load(kNops));
    rig.allowed = 0xFFFFFFFF;
    EXPECT_FALSE(rig.emu.Run(&rig, 0, kCodeBase));
    EXPECT_EQ(rig.emu.status, kOutOfRegion);
    EXPECT_EQ(rig.emu.eip, kCodeBase + kCodeSize - 17);
}

// Arbitrary bytes as code never crash, and every run ends within its budget
// with the instruction pointer inside a region.
TEST(MicroEmulatorRun, ArbitraryBytesEndWithinTheBudget)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        EmulatorRig rig;
        std::vector<uint8_t> bytes(kCodeSize);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        // Registers that point into the mapped areas, so memory forms do
        // something.
        ASSERT_TRUE(rig.Load(bytes));
        MicroEmulator& e = rig.emu;
        e.eax = kDataBase + (random() & 0xFFF);
        e.esi = kDataBase + (random() & 0xFFF);
        e.edi = kCodeBase + (random() & 0xFFF);
        e.ecx = random() & 0xFF;
        rig.allowed = 0xFFFFFFFF;
        const uint32_t budget = 2 + random() % 3000;
        e.Run(&rig, budget, kCodeBase + (random() & 0x7FF));
        EXPECT_LE(e.executedCount, budget);
        EXPECT_LE(rig.calls, budget);
        EXPECT_NE(e.FindRegion(e.eip), MicroEmulator::kNone);
    }
}

} // namespace
