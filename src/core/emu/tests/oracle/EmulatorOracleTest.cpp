// Differential test of the micro-emulator against Unicorn: random
// instructions of every supported form, from random register and flag
// states, executed one at a time by both; the general registers, EIP, the
// architecturally defined flags and the touched memory must agree. Where the
// emulator settles a flag the architecture leaves undefined, Unicorn's value
// is masked (the emulator's own rule is checked by the table tests).

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "emu/EmuFlags.h"
#include "emu/EmuStatus.h"
#include "emu/MicroEmulator.h"
#include "emu/tests/oracle/EmulatorForms.h"
#include "streams/GenericMemoryStream.h"

using namespace emuoracle;
using namespace emuflags;

namespace {

// Code: each instruction is written at the start of a 256-byte slot that is
// otherwise HLT, so Unicorn stops at the first HLT after it; short branches
// stay within their slot, and far targets lie in a zone of HLT only.
constexpr uint32_t kCodeBase = 0x100000;
constexpr uint32_t kCodeSize = 0x100000;
constexpr uint32_t kSlotBase = kCodeBase + 0x100;
constexpr uint32_t kSlotSpacing = 256;
constexpr uint32_t kSlotSize = 32; // written for each case: the instruction, then HLT
constexpr uint32_t kSlotCount = 0x800;
constexpr uint32_t kTargetZone = kCodeBase + 0x81000;
constexpr uint32_t kTargetZoneSize = 0x7E000;
constexpr uint8_t kHlt = 0xF4;
constexpr uint32_t kDataBase = 0x200000;
constexpr uint32_t kDataSize = 0x10000;
constexpr uint32_t kComparedFlags = CF | PF | AF | ZF | SF | OF | DF;

enum { R_EAX, R_ECX, R_EDX, R_EBX, R_ESP, R_EBP, R_ESI, R_EDI, R_EFLAGS, R_EIP, R_COUNT };
const int kUnicornRegs[R_COUNT] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,    UC_X86_REG_ESP,
                                   UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EFLAGS, UC_X86_REG_EIP};
const char* const kRegNames[R_COUNT] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eflags", "eip"};

struct State {
    uint32_t r[R_COUNT] = {};
};

class UnicornEngine {
public:
    UnicornEngine()
    {
        if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK) {
            uc_ = nullptr;
            return;
        }
        uc_mem_map(uc_, kCodeBase, kCodeSize, UC_PROT_ALL);
        uc_mem_map(uc_, kDataBase, kDataSize, UC_PROT_ALL);
        uc_hook_add(uc_, &interruptHook_, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0);
    }
    ~UnicornEngine()
    {
        if (uc_)
            uc_close(uc_);
    }
    UnicornEngine(const UnicornEngine&) = delete;
    UnicornEngine& operator=(const UnicornEngine&) = delete;

    bool ready() const { return uc_ != nullptr; }
    void Write(uint32_t address, const void* bytes, size_t n) { uc_mem_write(uc_, address, bytes, n); }
    void Read(uint32_t address, void* bytes, size_t n) { uc_mem_read(uc_, address, bytes, n); }
    // New code at a slot: Unicorn does not see writes into translated code
    // by itself.
    void WriteCode(uint32_t address, const void* bytes, size_t n)
    {
        uc_mem_write(uc_, address, bytes, n);
        uc_ctl_remove_cache(uc_, uint64_t(address), uint64_t(address) + n);
    }

    // Runs one instruction up to the HLT after it; returns false when it
    // raised an exception.
    bool Step(State& s)
    {
        void* in[R_COUNT];
        for (int i = 0; i < R_COUNT; ++i)
            in[i] = &s.r[i];
        uc_reg_write_batch(uc_, const_cast<int*>(kUnicornRegs), in, R_COUNT);
        interrupted_ = false;
        const uint32_t start = s.r[R_EIP];
        const uc_err err = uc_emu_start(uc_, start, 0, 0, 0);
        uc_reg_read_batch(uc_, const_cast<int*>(kUnicornRegs), in, R_COUNT);
        // A faulting instruction leaves EIP on itself.
        if (err != UC_ERR_OK || interrupted_ || s.r[R_EIP] == start)
            return false;
        s.r[R_EIP] -= 1; // the HLT's own address
        return true;
    }

private:
    static void OnInterrupt(uc_engine* uc, uint32_t, void* user)
    {
        static_cast<UnicornEngine*>(user)->interrupted_ = true;
        uc_emu_stop(uc);
    }

    uc_engine* uc_ = nullptr;
    uc_hook interruptHook_ = 0;
    bool interrupted_ = false;
};

// The emulator over buffers with the same layout as the Unicorn engine.
struct EmulatorSide {
    std::vector<uint8_t> code = std::vector<uint8_t>(kCodeSize, kHlt);
    std::vector<uint8_t> data = std::vector<uint8_t>(kDataSize, 0);
    MicroEmulator emu;
    uint32_t nextEip = 0;

    // Sees the state right after the first instruction of a run and stops it.
    static bool AfterFirst(MicroEmulator* e, void* user)
    {
        auto* side = static_cast<EmulatorSide*>(user);
        side->nextEip = e->regions[e->currentRegion].base + e->eipOffset;
        return false;
    }

    bool Load()
    {
        if (!emu.LoadBuffer(code.data(), kCodeSize, AfterFirst, kCodeBase, kCodeBase))
            return false;
        auto stream = std::make_unique<streams::MemoryStream>(data.data(), kDataSize);
        return emu.AddRegion(stream.release(), kDataSize, kDataBase, true, RA_DEFAULT);
    }

    void Step(State& s)
    {
        uint32_t* regs[R_EIP] = {&emu.eax, &emu.ecx, &emu.edx, &emu.ebx,   &emu.esp,
                                 &emu.ebp, &emu.esi, &emu.edi, &emu.eflags};
        for (int i = 0; i < R_EIP; ++i)
            *regs[i] = s.r[i];
        nextEip = s.r[R_EIP];
        emu.Run(this, 0, s.r[R_EIP]);
        for (int i = 0; i < R_EIP; ++i)
            s.r[i] = *regs[i];
        s.r[R_EIP] = nextEip;
    }
};

class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) { }

    uint32_t Next() { return random_(); }
    uint32_t Below(uint32_t n) { return n ? random_() % n : 0; }

    uint32_t Value()
    {
        static const uint32_t special[] = {0,          1,          2,          0x7F,       0x80,    0xFF,
                                           0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000, 0x7FFFFFFF,
                                           0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x80000001, 0x1F,    0x20,
                                           0x21,       0x8,        0x9,        0x10,       0x11,    0xFFFF0000};
        switch (Below(5)) {
        case 0: return special[Below(sizeof special / sizeof special[0])];
        case 1: return Below(0x100);
        case 2: return Next() & 0xFFFF;
        default: return Next();
        }
    }

    uint32_t DataAddress(uint32_t margin = 0x100) { return kDataBase + margin + Below(kDataSize - 2 * margin); }
    uint32_t CodeTarget() { return kTargetZone + Below(kTargetZoneSize); }

    // Appends a ModRM byte (and SIB and displacement) for the form.
    void Modrm(std::vector<uint8_t>& out, const Form& form, bool memory)
    {
        const uint32_t reg = form.reg >= 0 ? uint32_t(form.reg) : Below(8);
        if (!memory) {
            out.push_back(uint8_t(0xC0 | (reg << 3) | Below(8)));
            return;
        }
        const uint32_t mod = Below(3);
        const uint32_t rm = Below(8);
        out.push_back(uint8_t((mod << 6) | (reg << 3) | rm));
        bool absolute = mod == 0 && rm == 5;
        if (rm == 4) {
            const uint32_t sib = Next() & 0xFF;
            out.push_back(uint8_t(sib));
            if ((sib & 7) == 5 && mod == 0)
                absolute = true;
        }
        if (absolute) {
            // Without a base the displacement is the whole address (or most of
            // it, when an index is added and fixed up later).
            Append32(out, DataAddress());
        } else if (mod == 1) {
            out.push_back(uint8_t(Next()));
        } else if (mod == 2) {
            Append32(out, uint32_t(int32_t(Below(0x2000)) - 0x1000));
        }
    }

    static void Append32(std::vector<uint8_t>& out, uint32_t x)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(x >> (8 * i)));
    }

    // Encodes one instruction of the form for the given address.
    std::vector<uint8_t> Encode(const Form& form, uint32_t address, bool& operand16)
    {
        std::vector<uint8_t> out;
        operand16 = (form.flags & kForce66) || ((form.flags & kOpsize) && Below(3) == 0);
        if (operand16)
            out.push_back(0x66);
        out.insert(out.end(), form.opcode.begin(), form.opcode.end());
        if (form.flags & kRegInOpcode)
            out.back() = uint8_t(out.back() + (form.opcode.back() == 0x91 ? Below(7) : Below(8)));
        if (form.flags & kModrm) {
            bool memory = Below(2) == 0;
            if (form.flags & kMemOnly)
                memory = true;
            if (form.flags & kRegOnly)
                memory = false;
            Modrm(out, form, memory);
        }
        if (form.flags & kMoffs)
            Append32(out, DataAddress());
        if (form.flags & kImm8) {
            uint32_t imm = Next() & 0xFF;
            if ((form.flags & kShiftCount) && Below(2) == 0) {
                static const uint8_t counts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33};
                imm = counts[Below(sizeof counts)];
            }
            out.push_back(uint8_t(imm));
        }
        if (form.flags & kImm16) {
            const uint32_t imm = (form.flags & kDwordStack) ? 4 * Below(16) : Next() & 0xFFFF;
            out.push_back(uint8_t(imm));
            out.push_back(uint8_t(imm >> 8));
        }
        if (form.flags & kImmZ) {
            const uint32_t imm = Value();
            out.push_back(uint8_t(imm));
            out.push_back(uint8_t(imm >> 8));
            if (!operand16) {
                out.push_back(uint8_t(imm >> 16));
                out.push_back(uint8_t(imm >> 24));
            }
        }
        // Short branches land neither on their own bytes nor on the HLT
        // just before them (Unicorn stopping there looks like a fault).
        if (form.flags & kRel8) {
            const int32_t length = int32_t(out.size()) + 1;
            int32_t rel = 0;
            do
                rel = int8_t(Next());
            while (rel >= -length - 1 && rel < 0);
            out.push_back(uint8_t(rel));
        }
        if (form.flags & kRel32) {
            const uint32_t next = address + uint32_t(out.size()) + 4;
            Append32(out, CodeTarget() - next);
        }
        return out;
    }

private:
    std::mt19937 random_;
};

uint32_t RegisterNumber(uint32_t id)
{
    return id & 0xF;
}

// The memory operand of a decoded instruction, if any.
const Disasm_Argument* MemoryOperand(const DecodedInstruction& d)
{
    for (const Disasm_Argument& a : d.operands) {
        if (a.kind == OPK_MEMORY || a.kind == OPK_ADDRESS)
            return &a;
    }
    return nullptr;
}

uint32_t EffectiveAddress(const Disasm_Argument& m, const State& s)
{
    uint32_t address = uint32_t(m.value);
    if (m.base)
        address += s.r[RegisterNumber(m.base)];
    if (m.index)
        address += s.r[RegisterNumber(m.index)] << m.scale;
    return address;
}

bool InData(uint32_t address)
{
    return address >= kDataBase + 0x40 && address <= kDataBase + kDataSize - 0x40;
}

// Moves the registers of the address so that it points at data; false when
// that cannot be done (for example an address based on ESP alone).
bool AimAtData(const Disasm_Argument& m, State& s, Generator& g)
{
    if (InData(EffectiveAddress(m, s)))
        return true;
    const uint32_t target = g.DataAddress();
    const uint32_t base = m.base ? RegisterNumber(m.base) : 0xFF;
    const uint32_t index = m.index ? RegisterNumber(m.index) : 0xFF;
    if (base != 0xFF && base != R_ESP && base != index) {
        const uint32_t indexPart = index != 0xFF ? s.r[index] << m.scale : 0;
        s.r[base] = target - uint32_t(m.value) - indexPart;
    } else if (index != 0xFF && index != R_ESP) {
        const uint32_t basePart = base != 0xFF && base != index ? s.r[base] : 0;
        const uint32_t factor = (1u << m.scale) + (base == index ? 1 : 0);
        s.r[index] = (target - uint32_t(m.value) - basePart) / factor;
    }
    return InData(EffectiveAddress(m, s));
}

// Flags the architecture leaves undefined after this instruction and the
// emulator settles its own way.
uint32_t UndefinedFlags(const DecodedInstruction& d, const State& before)
{
    switch (d.mnemonic) {
    case MN_AND:
    case MN_OR:
    case MN_XOR:
    case MN_TEST: return AF;
    case MN_MUL:
    case MN_IMUL: return SF | ZF | AF | PF;
    case MN_DIV:
    case MN_IDIV: return kComparedFlags & ~DF;
    case MN_SHL:
    case MN_SHR:
    case MN_ROL:
    case MN_ROR:
    case MN_RCL:
    case MN_RCR: {
        // The count: 1, CL or an immediate.
        uint32_t count = 1;
        if (d.operands[1].kind == OPK_IMMEDIATE)
            count = uint32_t(d.operands[1].value);
        else if (d.operands[1].kind == OPK_REGISTER)
            count = before.r[R_ECX];
        count &= 0x1F;
        uint32_t undefined = (d.mnemonic == MN_SHL || d.mnemonic == MN_SHR) ? AF : 0;
        if (count != 1)
            undefined |= OF;
        return undefined;
    }
    default: return 0;
    }
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string s;
    char b[4];
    for (uint8_t x : bytes) {
        std::snprintf(b, sizeof b, "%02X ", x);
        s += b;
    }
    return s;
}

std::string Describe(const State& s)
{
    std::string out;
    char b[32];
    for (int i = 0; i < R_COUNT; ++i) {
        std::snprintf(b, sizeof b, "%s=%08X ", kRegNames[i], s.r[i]);
        out += b;
    }
    return out;
}

struct Tally {
    uint64_t compared = 0;
    uint64_t faults = 0;
    uint64_t unsupported = 0;
};

class EmulatorOracle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(unicorn_.ready());
        // Identical pseudo-random data on both sides.
        std::mt19937 fill(99);
        for (uint8_t& b : side_.data)
            b = uint8_t(fill());
        unicorn_.Write(kDataBase, side_.data.data(), kDataSize);
        unicorn_.Write(kCodeBase, side_.code.data(), kCodeSize);
        ASSERT_TRUE(side_.Load());
    }

    // One random case of the form; returns false after a mismatch.
    bool RunCase(const Form& form, Generator& g, Tally& tally)
    {
        const uint32_t slot = kSlotBase + kSlotSpacing * (slotIndex_++ % kSlotCount);

        State s;
        for (int i = 0; i < R_ESP; ++i)
            s.r[i] = g.Value();
        for (int i = R_EBP; i < R_EFLAGS; ++i)
            s.r[i] = g.Value();
        s.r[R_ESP] = kDataBase + 0x1000 + (g.Below(kDataSize - 0x2000) & ~3u);
        s.r[R_EFLAGS] = 2 | (g.Next() & kComparedFlags);
        s.r[R_EIP] = slot;

        bool operand16 = false;
        std::vector<uint8_t> bytes;
        const Disasm_Argument* memory = nullptr;
        DecodedInstruction d;
        for (int attempt = 0;; ++attempt) {
            bytes = g.Encode(form, slot, operand16);
            uint8_t buffer[32] = {};
            std::memcpy(buffer, bytes.data(), bytes.size());
            d.Decode(buffer);
            if (d.mnemonic == MN_INVALID && !(form.flags & kUnsupported)) {
                ADD_FAILURE() << form.name << ": the decoder rejects " << Hex(bytes);
                return false;
            }
            memory = MemoryOperand(d);
            // CALL ESP would push into the code; every other form only
            // writes data.
            if ((form.flags & kCallTarget) && !memory && RegisterNumber(d.operands[0].id) == R_ESP)
                continue;
            if (!memory || (form.flags & kUnsupported) || AimAtData(*memory, s, g))
                break;
            if (attempt > 50) {
                ADD_FAILURE() << form.name << ": no data address for " << Hex(bytes);
                return false;
            }
        }
        if (form.flags & kLods)
            s.r[R_ESI] = g.DataAddress();
        if (form.flags & kLeave)
            s.r[R_EBP] = g.DataAddress() & ~3u;
        if ((form.flags & kCallTarget) && !memory)
            s.r[RegisterNumber(d.operands[0].id)] = g.CodeTarget();
        if (form.flags & kCallTarget && memory)
            WriteBoth(EffectiveAddress(*memory, s), g.CodeTarget());
        if (form.flags & kRetTarget)
            WriteBoth(s.r[R_ESP], g.CodeTarget());
        if (form.flags & kPopFlags)
            WriteBoth(s.r[R_ESP], 2 | (g.Next() & kComparedFlags));

        std::vector<uint8_t> slotBytes(kSlotSize, kHlt);
        std::copy(bytes.begin(), bytes.end(), slotBytes.begin());
        std::memcpy(side_.code.data() + (slot - kCodeBase), slotBytes.data(), kSlotSize);

        const State before = s;
        State mine = s;
        side_.Step(mine);
        const uint32_t status = side_.emu.status;

        if (form.flags & kUnsupported) {
            ++tally.unsupported;
            mine.r[R_EIP] = side_.emu.eip; // rests on the refused instruction
            State expected = before;
            if (status != emustatus::kIllegalInstruction || std::memcmp(&mine, &expected, sizeof mine) != 0) {
                ADD_FAILURE() << form.name << " " << Hex(bytes) << " status " << std::hex << status << "\n before "
                              << Describe(before) << "\n after  " << Describe(mine);
                return false;
            }
            return true;
        }

        unicorn_.WriteCode(slot, slotBytes.data(), kSlotSize);
        State theirs = s;
        const bool clean = unicorn_.Step(theirs);

        if (!clean) {
            // A division fault: the emulator must stop with its status and
            // change no register.
            ++tally.faults;
            const bool divide = d.mnemonic == MN_DIV || d.mnemonic == MN_IDIV;
            mine.r[R_EIP] = before.r[R_EIP];
            const bool unchanged = std::memcmp(&mine, &before, sizeof mine) == 0;
            if (!divide || !unchanged || (status != emustatus::kDivideByZero && status != emustatus::kDivideOverflow)) {
                ADD_FAILURE() << form.name << " " << Hex(bytes) << ": Unicorn raised an exception, emulator status "
                              << std::hex << status << "\n before " << Describe(before) << "\n after  "
                              << Describe(mine);
                return false;
            }
            return true;
        }

        ++tally.compared;
        const uint32_t flagMask = kComparedFlags & ~UndefinedFlags(d, before);
        bool same = status == emustatus::kRunning;
        for (int i = 0; i < R_COUNT; ++i) {
            const uint32_t mask = i == R_EFLAGS ? flagMask : 0xFFFFFFFF;
            same = same && (mine.r[i] & mask) == (theirs.r[i] & mask);
        }
        std::string memoryNote;
        if (same)
            same = SameMemory(before, d, memory, memoryNote);
        if (!same) {
            ADD_FAILURE() << form.name << " " << Hex(bytes) << " status " << std::hex << status << "\n before  "
                          << Describe(before) << "\n emulator " << Describe(mine) << "\n unicorn  " << Describe(theirs)
                          << "\n flags compared " << flagMask << memoryNote;
            return false;
        }
        return true;
    }

    void WriteBoth(uint32_t address, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            side_.data[address - kDataBase + i] = uint8_t(value >> (8 * i));
        unicorn_.Write(address, &side_.data[address - kDataBase], 4);
    }

    // The bytes the instruction may have written: at its memory operand and
    // on the stack below the old ESP.
    bool SameMemory(const State& before, const DecodedInstruction& d, const Disasm_Argument* memory, std::string& note)
    {
        std::vector<std::pair<uint32_t, uint32_t>> windows;
        if (memory && memory->kind == OPK_MEMORY)
            windows.push_back({EffectiveAddress(*memory, before), 8});
        if (InData(before.r[R_ESP] - 40))
            windows.push_back({before.r[R_ESP] - 40, 48});
        for (const auto& w : windows) {
            if (!InData(w.first) || !InData(w.first + w.second))
                continue;
            uint8_t theirs[64];
            unicorn_.Read(w.first, theirs, w.second);
            if (std::memcmp(theirs, &side_.data[w.first - kDataBase], w.second) != 0) {
                char b[64];
                std::snprintf(b, sizeof b, "\n memory differs at %08X", w.first);
                note = b;
                return false;
            }
        }
        return true;
    }

    // After a mismatch both sides continue from Unicorn's memory.
    void Resync() { unicorn_.Read(kDataBase, side_.data.data(), kDataSize); }

    bool SameData()
    {
        std::vector<uint8_t> theirs(kDataSize);
        unicorn_.Read(kDataBase, theirs.data(), kDataSize);
        return theirs == side_.data;
    }

    UnicornEngine unicorn_;
    EmulatorSide side_;
    uint32_t slotIndex_ = 0;
};

uint32_t Seed()
{
    const char* text = std::getenv("MORBANE_ORACLE_SEED");
    return text ? uint32_t(std::strtoul(text, nullptr, 0)) : 20240601u;
}

// At least a million instructions compared per run.
TEST_F(EmulatorOracle, RandomInstructionsAgreeWithUnicorn)
{
    const std::vector<Form> supported = SupportedForms();
    const std::vector<Form> unsupported = UnsupportedForms();
    Generator g(Seed());
    Tally tally;
    uint32_t failures = 0;
    for (uint64_t n = 0; tally.compared < 1000000 && failures < 10; ++n) {
        const bool pickUnsupported = g.Below(20) == 0;
        const Form& form = pickUnsupported ? unsupported[g.Below(uint32_t(unsupported.size()))] :
                                             supported[g.Below(uint32_t(supported.size()))];
        if (!RunCase(form, g, tally)) {
            ++failures;
            Resync();
        }
        if (n % 8192 == 8191 && !SameData()) {
            ADD_FAILURE() << "data memory differs after case " << n;
            break;
        }
    }
    EXPECT_TRUE(SameData());
    std::printf("compared %" PRIu64 ", division faults %" PRIu64 ", unsupported %" PRIu64 "\n", tally.compared,
                tally.faults, tally.unsupported);
    EXPECT_GE(tally.compared, 1000000u);
}

// Every supported form, each with its own run of cases, so that a rare form
// is never left out by chance.
TEST_F(EmulatorOracle, EveryFormAgrees)
{
    Generator g(Seed() + 1);
    Tally tally;
    for (const Form& form : SupportedForms()) {
        uint32_t failures = 0;
        for (int i = 0; i < 300 && failures < 3; ++i) {
            if (!RunCase(form, g, tally)) {
                ++failures;
                Resync();
            }
        }
    }
    for (const Form& form : UnsupportedForms()) {
        for (int i = 0; i < 20; ++i)
            RunCase(form, g, tally);
    }
    EXPECT_TRUE(SameData());
}

} // namespace
