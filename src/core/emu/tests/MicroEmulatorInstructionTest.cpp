// One table of instruction cases: code bytes, registers and memory in;
// registers, flags, memory, status and instruction pointer out. Registers a
// case does not name must come out unchanged.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emu/EmuFlags.h"
#include "emu/EmuStatus.h"
#include "emu/tests/EmulatorRig.h"

using namespace emutest;
using namespace emuflags;
using namespace emustatus;

namespace {

// Pairs a register index from the rig's Reg enum with a 32-bit value. The same type seeds
// registers before the run (in) and names the registers expected to change (out).
struct RegValue {
    Reg reg;
    uint32_t value;
};
// A little-endian dword at an absolute address. In memIn it is written through the emulator's
// regions, so the address must be mapped and writable, in the data region at 0x500000 or in the
// stack. In memOut it is read back with ReadDword.
struct MemValue {
    uint32_t address;
    uint32_t value;
};

// The stack-load test shows the stack at 0x120000 with its top at 0x130000, so this is 0x130000 -
// 60 = 0x12FFC4. Cases that push or pop without setting ESP work relative to it.
constexpr uint32_t kTop = MicroEmulator::kStackBase + MicroEmulator::kStackSize - 60; // ESP after CreateStack
// Compares every eflags bit, including bit 1 (value 2). That bit is set after LoadBuffer, so kAll
// expectations always include 2.
constexpr uint32_t kAll = 0xFFFFFFFF;
// A 64-bit sentinel, so it cannot collide with any 32-bit absolute address a case might expect.
constexpr int64_t kAfter = -1; // instruction pointer just after the code

// One row of the table. Fields left at their defaults expect one instruction to run cleanly, with
// the instruction pointer just past the code and no flag check.
struct StepCase {
    const char* name;
    std::vector<uint8_t> code;
    std::vector<RegValue> in;
    std::vector<MemValue> memIn;
    std::vector<RegValue> out;
    std::vector<MemValue> memOut;
    // Only the eflags bits in this mask are compared with flags. The default of 0 turns the flag
    // check off, since (eflags & 0) == 0 always holds.
    uint32_t flagsMask = 0;
    uint32_t flags = 0;
    uint32_t status = kRunning;
    // For a case whose status is not kRunning, this value is ignored and the code base is expected
    // instead: a faulting instruction leaves the instruction pointer where the run started.
    int64_t eip = kAfter; // absolute, or kAfter; faults rest on the code base
    // Executes this many instructions; the step callback refuses the next one. Conditional jumps
    // that test flags need two steps, so the cmp runs before the jump reads its result.
    uint32_t steps = 1;
    // Checked only when status is kAccessViolation.
    uint32_t faultAddress = 0;
};

// Keeps expected targets readable. In "cmp then jg taken", the jump 7F 10 sits at offset 2 and the
// next instruction is at B + 4, so a taken jump lands at B + 4 + 0x10 = B + 0x14.
const uint32_t B = kCodeBase;

// The table is built once, on the first call, and returned by reference. Each row lists only the
// registers, memory and flags it cares about; everything else is checked against the state before
// the run.
const std::vector<StepCase>& Cases()
{
    // A flag row traced through: "add al,ff" with EAX = 1 gives 1 + 0xFF = 0x100. AL wraps to 0,
    // which sets CF and ZF. The low nibbles 1 + F carry, which sets AF. Zero has an even number of
    // set bits, which sets PF.
    static const std::vector<StepCase> cases = {
        // Data moves.
        {"mov eax,[ebp+8]", {0x8B, 0x45, 0x08}, {{EBP, 0x500010}}, {{0x500018, 0xDEADBEEF}}, {{EAX, 0xDEADBEEF}}, {}},
        {"mov [esi+ecx*4+4],eax",
         {0x89, 0x44, 0x8E, 0x04},
         {{ESI, 0x500100}, {ECX, 2}, {EAX, 0x12345678}},
         {},
         {},
         {{0x50010C, 0x12345678}}},
        {"mov ah,7f", {0xB4, 0x7F}, {{EAX, 0x11223344}}, {}, {{EAX, 0x11227F44}}, {}},
        {"mov ax,[moffs]",
         {0x66, 0xA1, 0x20, 0x00, 0x50, 0x00},
         {{EAX, 0xFFFFFFFF}},
         {{0x500020, 0xAABBCCDD}},
         {{EAX, 0xFFFFCCDD}},
         {}},
        {"mov byte [eax],ab",
         {0xC6, 0x00, 0xAB},
         {{EAX, 0x500800}},
         {{0x500800, 0x11111111}},
         {},
         {{0x500800, 0x111111AB}}},
        {"movzx ecx,byte [eax]",
         {0x0F, 0xB6, 0x08},
         {{EAX, 0x500040}, {ECX, 0xFFFFFFFF}},
         {{0x500040, 0x12F0}},
         {{ECX, 0xF0}},
         {}},
        {"lea uses base and index", {0x8D, 0x44, 0x4B, 0x10}, {{EBX, 0x1000}, {ECX, 0x30}}, {}, {{EAX, 0x1070}}, {}},
        {"lea 16-bit truncates",
         {0x66, 0x8D, 0x44, 0x4B, 0x10},
         {{EAX, 0xFFFFFFFF}, {EBX, 0x12345}, {ECX, 0}},
         {},
         {{EAX, 0xFFFF2355}},
         {}},
        {"xchg eax,[edx]", {0x87, 0x02}, {{EAX, 1}, {EDX, 0x500050}}, {{0x500050, 2}}, {{EAX, 2}}, {{0x500050, 1}}},
        {"xchg eax,ecx", {0x91}, {{EAX, 1}, {ECX, 2}}, {}, {{EAX, 2}, {ECX, 1}}, {}},
        {"67 address reads 32-bit registers",
         {0x67, 0x8B, 0x07},
         {{EBX, 0x500600}},
         {{0x500600, 0x1234}},
         {{EAX, 0x1234}},
         {}},
        {"multi-byte nop", {0x0F, 0x1F, 0x00}, {}, {}, {}, {}},

        // Arithmetic and logic flags.
        {"add al,ff", {0x04, 0xFF}, {{EAX, 1}}, {}, {{EAX, 0}}, {}, kStatusFlags, CF | ZF | AF | PF},
        {"sub overflow",
         {0x29, 0xD8},
         {{EAX, 0x80000000}, {EBX, 1}},
         {},
         {{EAX, 0x7FFFFFFF}},
         {},
         kStatusFlags,
         OF | AF | PF},
        {"adc with carry",
         {0x11, 0xD8},
         {{EAX, 0xFFFFFFFF}, {EBX, 0}, {EFL, 2 | CF}},
         {},
         {{EAX, 0}},
         {},
         kStatusFlags,
         CF | ZF | AF | PF},
        {"sbb al,0 with carry",
         {0x1C, 0x00},
         {{EAX, 0}, {EFL, 2 | CF}},
         {},
         {{EAX, 0xFF}},
         {},
         kStatusFlags,
         CF | SF | AF | PF},
        {"add [eax],ebx",
         {0x01, 0x18},
         {{EAX, 0x500700}, {EBX, 7}},
         {{0x500700, 5}},
         {},
         {{0x500700, 12}},
         kStatusFlags,
         PF},
        {"and clears af", {0x24, 0xFF}, {{EAX, 0x10}, {EFL, 2 | AF | CF | OF}}, {}, {}, {}, kStatusFlags, 0},
        {"or af is bit 4 of a and b", {0x0C, 0x10}, {{EAX, 0x10}}, {}, {}, {}, kStatusFlags, AF},
        {"xor eax,eax", {0x31, 0xC0}, {{EAX, 5}, {EFL, 2 | CF | OF | AF}}, {}, {{EAX, 0}}, {}, kStatusFlags, ZF | PF},
        {"test writes nothing", {0x85, 0xC3}, {{EAX, 0x80}, {EBX, 0x80}}, {}, {}, {}, kStatusFlags, 0},
        {"cmp writes nothing", {0x39, 0xD8}, {{EAX, 3}, {EBX, 5}}, {}, {}, {}, kStatusFlags, CF | SF | AF},
        {"inc keeps cf",
         {0x40},
         {{EAX, 0xFFFFFFFF}, {EFL, 2 | CF}},
         {},
         {{EAX, 0}},
         {},
         kStatusFlags,
         CF | ZF | AF | PF},
        {"dec overflow", {0x48}, {{EAX, 0x80000000}}, {}, {{EAX, 0x7FFFFFFF}}, {}, kStatusFlags, OF | AF | PF},
        {"neg 0 clears cf", {0xF7, 0xD8}, {{EAX, 0}, {EFL, 2 | CF}}, {}, {}, {}, kStatusFlags, ZF | PF},
        {"neg al", {0xF6, 0xD8}, {{EAX, 1}}, {}, {{EAX, 0xFF}}, {}, kStatusFlags, CF | SF | AF | PF},
        {"not changes no flag",
         {0xF7, 0xD0},
         {{EAX, 0x0F0F0F0F}, {EFL, 2 | kStatusFlags}},
         {},
         {{EAX, 0xF0F0F0F0}},
         {},
         kAll,
         2 | kStatusFlags},

        // Shifts and rotates.
        {"shl by 0 changes nothing", {0xC1, 0xE0, 0x00}, {{EAX, 5}, {EFL, 2 | ZF | CF}}, {}, {}, {}, kAll, 2 | ZF | CF},
        {"shl 1 sets of, keeps af",
         {0xD1, 0xE0},
         {{EAX, 0x40000000}, {EFL, 2 | AF}},
         {},
         {{EAX, 0x80000000}},
         {},
         kStatusFlags,
         OF | SF | PF | AF},
        {"shl 2 keeps of",
         {0xC1, 0xE0, 0x02},
         {{EAX, 0x40000000}, {EFL, 2 | OF}},
         {},
         {{EAX, 0}},
         {},
         kStatusFlags,
         CF | ZF | PF | OF},
        {"shr al,1", {0xD0, 0xE8}, {{EAX, 0x81}}, {}, {{EAX, 0x40}}, {}, kStatusFlags, CF | OF},
        {"shl al by 9", {0xC0, 0xE0, 0x09}, {{EAX, 0xFF}}, {}, {{EAX, 0}}, {}, kStatusFlags, ZF | PF},
        {"shl by cl masks to 5 bits", {0xD3, 0xE0}, {{EAX, 1}, {ECX, 0x21}}, {}, {{EAX, 2}}, {}, kStatusFlags, 0},
        {"rol al,1", {0xD0, 0xC0}, {{EAX, 0x81}, {EFL, 2 | ZF}}, {}, {{EAX, 0x03}}, {}, kStatusFlags, CF | OF | ZF},
        {"ror eax,4 keeps of", {0xC1, 0xC8, 0x04}, {{EAX, 0x12345678}}, {}, {{EAX, 0x81234567}}, {}, kStatusFlags, CF},
        {"rcl al,9 changes nothing", {0xC0, 0xD0, 0x09}, {{EAX, 0x81}, {EFL, 2 | CF}}, {}, {}, {}, kAll, 2 | CF},
        {"rcr ax,17 changes nothing", {0x66, 0xC1, 0xD8, 0x11}, {{EAX, 0x1234}}, {}, {}, {}, kAll, 2},
        {"rcr ax,1", {0x66, 0xD1, 0xD8}, {{EAX, 1}, {EFL, 2 | CF}}, {}, {{EAX, 0x8000}}, {}, kStatusFlags, CF | OF},
        {"rcl eax,1", {0xD1, 0xD0}, {{EAX, 0x80000000}}, {}, {{EAX, 0}}, {}, kStatusFlags, CF | OF},
        {"sal is not supported", {0xD1, 0xF0}, {}, {}, {}, {}, 0, 0, kIllegalInstruction},
        {"sar is not supported", {0xD1, 0xF8}, {}, {}, {}, {}, 0, 0, kIllegalInstruction},

        // Multiply and divide.
        {"mul changes only cf and of",
         {0xF7, 0xE1},
         {{EAX, 0x80000000}, {ECX, 2}, {EFL, 2 | ZF | SF | PF | AF}},
         {},
         {{EAX, 0}, {EDX, 1}},
         {},
         kStatusFlags,
         CF | OF | ZF | SF | PF | AF},
        {"mul bl", {0xF6, 0xE3}, {{EAX, 0x10}, {EBX, 0x10}}, {}, {{EAX, 0x100}}, {}, kStatusFlags, CF | OF},
        {"imul ecx signed",
         {0xF7, 0xE9},
         {{EAX, 0xFFFFFFFF}, {ECX, 2}, {EFL, 2 | CF}},
         {},
         {{EAX, 0xFFFFFFFE}, {EDX, 0xFFFFFFFF}},
         {},
         CF | OF,
         0},
        {"imul eax,ecx,-1", {0x6B, 0xC1, 0xFF}, {{ECX, 5}}, {}, {{EAX, 0xFFFFFFFB}}, {}, CF | OF, 0},
        {"imul eax,ecx overflow",
         {0x0F, 0xAF, 0xC1},
         {{EAX, 0x10000}, {ECX, 0x10000}},
         {},
         {{EAX, 0}},
         {},
         CF | OF,
         CF | OF},
        {"div by zero", {0xF7, 0xF1}, {{EAX, 5}, {ECX, 0}}, {}, {}, {}, 0, 0, kDivideByZero},
        {"div quotient too big", {0xF6, 0xF1}, {{EAX, 0x1000}, {ECX, 2}}, {}, {}, {}, 0, 0, kDivideOverflow},
        {"idiv int_min by -1",
         {0xF7, 0xF9},
         {{EDX, 0xFFFFFFFF}, {EAX, 0x80000000}, {ECX, 0xFFFFFFFF}},
         {},
         {},
         {},
         0,
         0,
         kDivideOverflow},
        {"div edx:eax",
         {0xF7, 0xF1},
         {{EDX, 1}, {EAX, 0}, {ECX, 0x10}, {EFL, 2 | CF | ZF}},
         {},
         {{EAX, 0x10000000}, {EDX, 0}},
         {},
         kAll,
         2 | CF | ZF},
        {"idiv cl negative", {0xF6, 0xF9}, {{EAX, 0x1234FFF9}, {ECX, 2}}, {}, {{EAX, 0x1234FFFD}}, {}},

        // Sign extension, byte swap, flag instructions.
        {"cbw", {0x66, 0x98}, {{EAX, 0x12345680}}, {}, {{EAX, 0x1234FF80}}, {}},
        {"cwde", {0x98}, {{EAX, 0x8000}}, {}, {{EAX, 0xFFFF8000}}, {}},
        {"cwd", {0x66, 0x99}, {{EAX, 0x8000}, {EDX, 0x12345678}}, {}, {{EDX, 0x1234FFFF}}, {}},
        {"cdq is not supported", {0x99}, {}, {}, {}, {}, 0, 0, kIllegalInstruction},
        {"bswap eax", {0x0F, 0xC8}, {{EAX, 0x11223344}}, {}, {{EAX, 0x44332211}}, {}},
        {"bswap of a word register does nothing", {0x66, 0x0F, 0xC8}, {{EAX, 0x11223344}}, {}, {}, {}},
        {"stc", {0xF9}, {}, {}, {}, {}, kAll, 2 | CF},
        {"cmc", {0xF5}, {{EFL, 2 | CF}}, {}, {}, {}, kAll, 2},
        {"clc", {0xF8}, {{EFL, 2 | CF | ZF}}, {}, {}, {}, kAll, 2 | ZF},
        {"std then cld", {0xFD, 0xFC}, {}, {}, {}, {}, kAll, 2, kRunning, kAfter, 2},
        {"std", {0xFD}, {}, {}, {}, {}, kAll, 2 | DF},
        {"cli", {0xFA}, {{EFL, 2 | IF}}, {}, {}, {}, kAll, 2},
        {"sti", {0xFB}, {}, {}, {}, {}, kAll, 2 | IF},
        {"sahf", {0x9E}, {{EAX, 0xFF00}, {EFL, 2 | OF}}, {}, {}, {}, kAll, 2 | kStatusFlags},

        // Stack.
        {"push esp pushes the old value", {0x54}, {}, {}, {{ESP, kTop - 4}}, {{kTop - 4, kTop}}},
        {"push imm8 sign-extends", {0x6A, 0xFF}, {}, {}, {{ESP, kTop - 4}}, {{kTop - 4, 0xFFFFFFFF}}},
        {"push ax moves 4 bytes",
         {0x66, 0x50},
         {{EAX, 0xAAAA1234}},
         {{kTop - 4, 0x55555555}},
         {{ESP, kTop - 4}},
         {{kTop - 4, 0x1234}}},
        {"pop esp loads the value", {0x5C}, {}, {{kTop, 0x500800}}, {{ESP, 0x500800}}, {}},
        {"pop [esp+4] addresses after the increment",
         {0x8F, 0x44, 0x24, 0x04},
         {},
         {{kTop, 0x77}},
         {{ESP, kTop + 4}},
         {{kTop + 8, 0x77}}},
        {"pushfd", {0x9C}, {{EFL, 2 | CF | ZF}}, {}, {{ESP, kTop - 4}}, {{kTop - 4, 0x43}}},
        {"pushf zero-extends flags", {0x66, 0x9C}, {{EFL, 0x00200246}}, {}, {{ESP, kTop - 4}}, {{kTop - 4, 0x246}}},
        {"popfd", {0x9D}, {}, {{kTop, 0xED7}}, {{ESP, kTop + 4}}, {}, kAll, 0xED7},
        {"popf keeps the high half",
         {0x66, 0x9D},
         {{EFL, 0x00200002}},
         {{kTop, 0xFFFF0ED7}},
         {{ESP, kTop + 4}},
         {},
         kAll,
         0x00200ED7},
        {"pushad",
         {0x60},
         {{EAX, 1}, {ECX, 2}, {EDX, 3}, {EBX, 4}, {EBP, 6}, {ESI, 7}, {EDI, 8}},
         {},
         {{ESP, kTop - 32}},
         {{kTop - 4, 1},
          {kTop - 8, 2},
          {kTop - 12, 3},
          {kTop - 16, 4},
          {kTop - 20, kTop},
          {kTop - 24, 6},
          {kTop - 28, 7},
          {kTop - 32, 8}}},
        {"popad skips esp",
         {0x61},
         {},
         {{kTop, 8},
          {kTop + 4, 7},
          {kTop + 8, 6},
          {kTop + 12, 0xDEAD},
          {kTop + 16, 4},
          {kTop + 20, 3},
          {kTop + 24, 2},
          {kTop + 28, 1}},
         {{EAX, 1}, {ECX, 2}, {EDX, 3}, {EBX, 4}, {EBP, 6}, {ESI, 7}, {EDI, 8}, {ESP, kTop + 32}},
         {}},
        {"leave", {0xC9}, {{EBP, 0x500200}}, {{0x500200, 0x12FFF0}}, {{ESP, 0x500204}, {EBP, 0x12FFF0}}, {}},
        {"push at the stack bottom", {0x50}, {{ESP, MicroEmulator::kStackBase}}, {}, {}, {}, 0, 0, kStackOverflow},
        {"pop beyond the stack top",
         {0x58},
         {{ESP, MicroEmulator::kStackBase + MicroEmulator::kStackSize}},
         {},
         {},
         {},
         0,
         0,
         kStackOverflow},
        {"call with an exhausted stack",
         {0xE8, 0, 0, 0, 0},
         {{ESP, MicroEmulator::kStackBase}},
         {},
         {},
         {},
         0,
         0,
         kStackOverflow},

        // String loads.
        {"lodsb forwards",
         {0xAC},
         {{ESI, 0x500300}, {EAX, 0xFFFFFFFF}},
         {{0x500300, 0x44332211}},
         {{EAX, 0xFFFFFF11}, {ESI, 0x500301}},
         {}},
        {"lodsd backwards",
         {0xAD},
         {{ESI, 0x500300}, {EFL, 2 | DF}},
         {{0x500300, 0x44332211}},
         {{EAX, 0x44332211}, {ESI, 0x5002FC}},
         {}},
        {"rep lodsw loads once",
         {0xF3, 0x66, 0xAD},
         {{ESI, 0x500300}, {ECX, 5}},
         {{0x500300, 0x44332211}},
         {{EAX, 0x2211}, {ESI, 0x500302}},
         {}},
        {"lods through fs", {0x64, 0xAC}, {{ESI, 0x500300}}, {}, {}, {}, 0, 0, kAccessViolation, kAfter, 1, 0x500300},

        // Conditions.
        {"setnz al with zf", {0x0F, 0x95, 0xC0}, {{EAX, 0x12345678}, {EFL, 2 | ZF}}, {}, {{EAX, 0x12345600}}, {}},
        {"setb [eax]",
         {0x0F, 0x92, 0x00},
         {{EAX, 0x500400}, {EFL, 2 | CF}},
         {{0x500400, 0xFFFFFF00}},
         {},
         {{0x500400, 0xFFFFFF01}}},
        {"cmp then jg taken", {0x39, 0xD8, 0x7F, 0x10}, {{EAX, 5}, {EBX, 3}}, {}, {}, {}, 0, 0, kRunning, B + 0x14, 2},
        {"cmp then jle not taken",
         {0x39, 0xD8, 0x7E, 0x10},
         {{EAX, 5}, {EBX, 3}},
         {},
         {},
         {},
         0,
         0,
         kRunning,
         kAfter,
         2},
        {"cmp then jl after overflow",
         {0x39, 0xD8, 0x7C, 0x10},
         {{EAX, 0x80000000}, {EBX, 1}},
         {},
         {},
         {},
         0,
         0,
         kRunning,
         B + 0x14,
         2},
        {"jnz rel32 backwards",
         {0x90, 0x90, 0x0F, 0x85, 0xFA, 0xFF, 0xFF, 0xFF},
         {},
         {},
         {},
         {},
         0,
         0,
         kRunning,
         B + 2,
         3},
        {"jecxz taken", {0xE3, 0x10}, {{ECX, 0}}, {}, {}, {}, 0, 0, kRunning, B + 0x12},
        {"jcxz tests cx", {0x67, 0xE3, 0x10}, {{ECX, 0x10000}}, {}, {}, {}, 0, 0, kRunning, B + 0x13},
        {"loop at 1 falls through", {0xE2, 0xFE}, {{ECX, 1}}, {}, {{ECX, 0}}, {}},
        {"loop taken", {0xE2, 0x10}, {{ECX, 5}}, {}, {{ECX, 4}}, {}, 0, 0, kRunning, B + 0x12},
        {"loopz needs zf", {0xE1, 0x10}, {{ECX, 5}}, {}, {{ECX, 4}}, {}},

        // Transfers.
        {"jmp through a register is not followed", {0xFF, 0xE0}, {{EAX, B + 0x100}}, {}, {}, {}, 0, 0, kOutOfRegion},
        {"call rel32", {0xE8, 0x10, 0, 0, 0}, {}, {}, {{ESP, kTop - 4}}, {{kTop - 4, B + 5}}, 0, 0, kRunning, B + 0x15},
        {"call eax",
         {0xFF, 0xD0},
         {{EAX, B + 0x100}},
         {},
         {{ESP, kTop - 4}},
         {{kTop - 4, B + 2}},
         0,
         0,
         kRunning,
         B + 0x100},
        {"call [mem]",
         {0xFF, 0x15, 0x00, 0x05, 0x50, 0x00},
         {},
         {{0x500500, B + 0x200}},
         {{ESP, kTop - 4}},
         {{kTop - 4, B + 6}},
         0,
         0,
         kRunning,
         B + 0x200},
        {"call outside the regions pushes nothing",
         {0xE8, 0, 0, 0, 0x10},
         {},
         {},
         {},
         {{kTop - 4, 0}},
         0,
         0,
         kOutOfRegion},
        {"call [unmapped] keeps the access violation",
         {0xFF, 0x15, 0x00, 0x00, 0x60, 0x00},
         {},
         {},
         {},
         {{kTop - 4, 0}},
         0,
         0,
         kAccessViolation,
         kAfter,
         1,
         0x600000},
        {"ret with esp past the stack keeps the access violation",
         {0xC3},
         {{ESP, MicroEmulator::kStackBase + MicroEmulator::kStackSize}},
         {},
         {},
         {},
         0,
         0,
         kAccessViolation,
         kAfter,
         1,
         MicroEmulator::kStackBase + MicroEmulator::kStackSize},
        {"ret", {0xC3}, {}, {{kTop, B + 0x300}}, {{ESP, kTop + 4}}, {}, 0, 0, kRunning, B + 0x300},
        {"ret 6 adds 4 + 8",
         {0xC2, 0x06, 0x00},
         {},
         {{kTop, B + 0x300}},
         {{ESP, kTop + 12}},
         {},
         0,
         0,
         kRunning,
         B + 0x300},
        {"int3", {0xCC}, {}, {}, {}, {}},
        {"int 3", {0xCD, 0x03}, {}, {}, {}, {}},
        {"int 21h is not supported", {0xCD, 0x21}, {}, {}, {}, {}, 0, 0, kIllegalInstruction},
        {"movsx is not supported", {0x0F, 0xBE, 0xC0}, {}, {}, {}, {}, 0, 0, kIllegalInstruction},

        // Memory faults.
        {"mov eax,fs:[30h]", {0x64, 0xA1, 0x30, 0, 0, 0}, {}, {}, {}, {}, 0, 0, kAccessViolation, kAfter, 1, 0x30},
        {"gs write touches no memory",
         {0x65, 0x89, 0x05, 0x00, 0x00, 0x50, 0x00},
         {{EAX, 7}},
         {},
         {},
         {{0x500000, 0}},
         0,
         0,
         kAccessViolation,
         kAfter,
         1,
         0x500000},
        {"write to unmapped memory",
         {0x89, 0x05, 0x00, 0x00, 0x60, 0x00},
         {},
         {},
         {},
         {},
         0,
         0,
         kAccessViolation,
         kAfter,
         1,
         0x600000},
        {"read fault leaves the destination",
         {0x8B, 0x05, 0x00, 0x00, 0x60, 0x00},
         {{EAX, 0x1234}},
         {},
         {},
         {},
         0,
         0,
         kAccessViolation,
         kAfter,
         1,
         0x600000},
    };
    // The static lives until the program exits, so the range-for in the test can bind to it
    // without a copy.
    return cases;
}

// Every case runs on its own freshly loaded emulator. A failure is labelled with the case name,
// and the loop moves on to the next case unless an ASSERT ends the test.
TEST(MicroEmulatorInstructions, TableOfCases)
{
    for (const StepCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A new rig per case gives fresh code, data and stack buffers. Memory written by one case
        // cannot reach the next.
        EmulatorRig rig;
        // Load copies the case's bytes to the start of a NOP-filled buffer, then maps the data
        // region and the stack. An ASSERT failure here returns from the whole test, skipping the
        // remaining cases.
        ASSERT_TRUE(rig.Load(c.code));
        MicroEmulator& e = rig.emu;
        // Inputs are applied after Load because LoadBuffer and CreateStack set eip, ebx, esp, ebp
        // and eflags themselves. Values set earlier would be overwritten.
        for (const RegValue& r : c.in)
            RegRef(e, r.reg) = r.value;
        // Memory inputs go through the emulator's regions rather than rig.SetDword, which only
        // covers the data buffer. That is how stack addresses such as kTop receive values.
        for (const MemValue& m : c.memIn) {
            // Splits the value low byte first, so 0x12345678 is stored as 78 56 34 12.
            uint8_t raw[4] = {uint8_t(m.value), uint8_t(m.value >> 8), uint8_t(m.value >> 16), uint8_t(m.value >> 24)};
            // The first argument false selects a write, as the read-only region test shows.
            // Anything other than four bytes moved means the address is not mapped writable.
            ASSERT_EQ(e.AccessMemory(false, m.address, raw, 4), 4u);
        }
        // Snapshot taken after the inputs are applied. A register a case does not name in out must
        // still hold exactly this value after the run.
        uint32_t before[kRegCount];
        for (int r = 0; r < kRegCount; ++r)
            before[r] = RegRef(e, Reg(r));

        // Runs from the code base with the step budget. The result is true only when the run ends
        // with the status still kRunning, as the next check requires.
        const bool ok = rig.Execute(c.steps);

        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(ok, c.status == kRunning);
        // The expected register file starts as the snapshot, then takes the case's out values on
        // top.
        uint32_t expected[kRegCount];
        std::copy(before, before + kRegCount, expected);
        for (const RegValue& r : c.out)
            expected[r.reg] = r.value;
        // Stops before EFL. eflags is checked only through the case's mask, because most
        // instructions change flag bits a case does not list.
        for (int r = 0; r < EFL; ++r)
            EXPECT_EQ(RegRef(e, Reg(r)), expected[r]) << "register " << r;
        EXPECT_EQ(e.eflags & c.flagsMask, c.flags);
        // Picks the expected instruction pointer. A fault expects B. kAfter expects B plus the
        // code length, e.g. B + 4 for "cmp then jle not taken". Otherwise the absolute target is
        // used, e.g. B + 0x14.
        const uint32_t eip = c.status != kRunning ? B : c.eip == kAfter ? B + uint32_t(c.code.size()) : uint32_t(c.eip);
        EXPECT_EQ(e.eip, eip);
        // The fault address is compared only for access violations; other failing statuses leave
        // it unchecked.
        if (c.status == kAccessViolation) {
            EXPECT_EQ(e.faultAddress, c.faultAddress);
        }
        // Read after the run. Rows such as {kTop - 4, 0} in the failing call cases rely on the
        // stack starting zeroed, so they show that nothing was pushed.
        for (const MemValue& m : c.memOut)
            EXPECT_EQ(e.ReadDword(m.address), m.value) << std::hex << m.address;
    }
}

// Register ids outside the register file fall back to EAX with a status.
TEST(MicroEmulatorInstructions, RegisterIds)
{
    // Calls the register helpers directly with hand-built operands, outside any instruction
    // decode.
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load({0x90}));
    MicroEmulator& e = rig.emu;
    e.esp = 0x1234;
    // A byte-sized AH operand must resolve to the esp field of the register file, and the status
    // must stay kRunning.
    Disasm_Argument ah;
    ah.kind = OPK_REGISTER;
    ah.size = OPS_BYTE;
    ah.id = REG_AH;
    EXPECT_EQ(&e.Register32(ah), &e.esp);
    // A valid id passes through NormalizeRegisterId unchanged and leaves the status alone.
    EXPECT_EQ(e.NormalizeRegisterId(REG_SI), REG_SI);
    EXPECT_EQ(e.status, kRunning);

    // An immediate operand names no register. Register32 falls back to eax and records
    // kInvalidRegister instead of failing the call.
    Disasm_Argument immediate;
    immediate.kind = OPK_IMMEDIATE;
    immediate.size = OPS_DWORD;
    immediate.id = 0x920;
    EXPECT_EQ(&e.Register32(immediate), &e.eax);
    EXPECT_EQ(e.status, kInvalidRegister);
    // The status persists across calls, so it is reset here; otherwise the next check would see
    // the earlier kInvalidRegister.
    e.status = kRunning;
    // An id outside the register file normalizes to 0xFF and records the same status.
    EXPECT_EQ(e.NormalizeRegisterId(0x108), 0xFF);
    EXPECT_EQ(e.status, kInvalidRegister);

    // Reads of unsupported kinds fail as illegal instructions.
    e.status = kRunning;
    // Reading a segment operand yields 0 and marks the instruction illegal.
    Disasm_Argument segment;
    segment.kind = OPK_SEGMENT;
    segment.size = OPS_WORD;
    segment.id = REG_DS;
    EXPECT_EQ(e.ReadOperand(segment), 0u);
    EXPECT_EQ(e.status, kIllegalInstruction);
}

// The code is rdtsc; mov ecx,eax; mov ebx,edx; rdtsc. The four steps save the first reading in
// EBX:ECX before the second overwrites EDX:EAX.
TEST(MicroEmulatorInstructions, RdtscReadsTheCounter)
{
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load({0x0F, 0x31, 0x89, 0xC1, 0x89, 0xD3, 0x0F, 0x31}));
    ASSERT_TRUE(rig.Execute(4));
    const uint64_t first = (uint64_t(rig.emu.ebx) << 32) | rig.emu.ecx;
    const uint64_t second = (uint64_t(rig.emu.edx) << 32) | rig.emu.eax;
    // The counter must produce a nonzero first reading, and the second reading must not be lower
    // than the first.
    EXPECT_NE(first, 0u);
    EXPECT_GE(second, first);
}

} // namespace
