#pragma once
// Flag arithmetic of the micro-emulator: pure functions that compute a
// result and the new values of the flags it defines, for 8-, 16- and 32-bit
// operands. The caller merges the flags into EFLAGS with ApplyFlags.

#include <cstdint>

namespace emuflags {

constexpr uint32_t CF = 0x001;
constexpr uint32_t PF = 0x004;
constexpr uint32_t AF = 0x010;
constexpr uint32_t ZF = 0x040;
constexpr uint32_t SF = 0x080;
constexpr uint32_t IF = 0x200;
constexpr uint32_t DF = 0x400;
constexpr uint32_t OF = 0x800;
constexpr uint32_t kStatusFlags = CF | PF | AF | ZF | SF | OF;
constexpr uint32_t kSahfFlags = SF | ZF | AF | PF | CF;

struct Width {
    uint32_t bits;
    uint32_t mask;
    uint32_t sign;
};

constexpr Width kByte{8, 0xFFu, 0x80u};
constexpr Width kWord{16, 0xFFFFu, 0x8000u};
constexpr Width kDword{32, 0xFFFFFFFFu, 0x80000000u};

// Operand size code (0 byte, 1 word, 2 dword) to width; anything else is
// treated as a dword (the operand access reports the bad size itself).
constexpr Width WidthOfSize(uint32_t size)
{
    return size == 0 ? kByte : size == 1 ? kWord : kDword;
}

constexpr uint32_t SignExtend(uint32_t value, Width w)
{
    return (value & w.sign) ? (value | ~w.mask) : (value & w.mask);
}

// PF for each value of a result's low byte: set when the byte has an even
// number of one bits.
struct ParityTable {
    uint8_t flags[256];
    constexpr ParityTable() : flags{}
    {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t ones = 0;
            for (uint32_t x = b; x != 0; x >>= 1)
                ones += x & 1;
            flags[b] = (ones % 2 == 0) ? PF : 0;
        }
    }
};
inline constexpr ParityTable kParity{};

constexpr uint32_t Parity(uint32_t r)
{
    return kParity.flags[r & 0xFF];
}

// ZF, SF and PF of a result.
constexpr uint32_t ResultFlags(uint32_t r, Width w)
{
    r &= w.mask;
    return (r == 0 ? ZF : 0) | ((r & w.sign) ? SF : 0) | Parity(r);
}

struct Outcome {
    uint32_t result;
    uint32_t flags; // new values of the flags the operation defines
};

constexpr uint32_t ApplyFlags(uint32_t eflags, uint32_t affected, uint32_t values)
{
    return (eflags & ~affected) | (values & affected);
}

// ADD and ADC (carry 0 or 1): all six status flags.
constexpr Outcome Add(uint32_t a, uint32_t b, uint32_t carry, Width w)
{
    a &= w.mask;
    b &= w.mask;
    const uint64_t full = uint64_t(a) + b + carry;
    const uint32_t r = uint32_t(full) & w.mask;
    uint32_t f = ResultFlags(r, w);
    if ((full >> w.bits) & 1)
        f |= CF;
    if ((a ^ r) & (b ^ r) & w.sign)
        f |= OF;
    f |= (a ^ b ^ r) & AF;
    return {r, f};
}

// SUB, SBB (borrow 0 or 1), CMP and NEG (as 0 - b): all six status flags.
constexpr Outcome Sub(uint32_t a, uint32_t b, uint32_t borrow, Width w)
{
    a &= w.mask;
    b &= w.mask;
    const uint32_t r = (a - b - borrow) & w.mask;
    uint32_t f = ResultFlags(r, w);
    if (uint64_t(a) < uint64_t(b) + borrow)
        f |= CF;
    if ((a ^ b) & (a ^ r) & w.sign)
        f |= OF;
    f |= (a ^ b ^ r) & AF;
    return {r, f};
}

enum class LogicOp { And, Or, Xor };

// AND, TEST, OR, XOR: CF and OF cleared; AF, which the architecture leaves
// undefined, is 0 after AND and TEST and bit 4 of (a ^ b ^ result) after OR
// and XOR.
constexpr Outcome Logic(LogicOp op, uint32_t a, uint32_t b, Width w)
{
    a &= w.mask;
    b &= w.mask;
    const uint32_t r = op == LogicOp::And ? (a & b) : op == LogicOp::Or ? (a | b) : (a ^ b);
    uint32_t f = ResultFlags(r, w);
    if (op != LogicOp::And)
        f |= (a ^ b ^ r) & AF;
    return {r, f};
}

// INC and DEC: every status flag but CF.
constexpr uint32_t kIncDecFlags = PF | AF | ZF | SF | OF;

constexpr Outcome Inc(uint32_t a, Width w)
{
    a &= w.mask;
    const uint32_t r = (a + 1) & w.mask;
    uint32_t f = ResultFlags(r, w) | ((a ^ 1 ^ r) & AF);
    if (r == w.sign)
        f |= OF;
    return {r, f};
}

constexpr Outcome Dec(uint32_t a, Width w)
{
    a &= w.mask;
    const uint32_t r = (a - 1) & w.mask;
    uint32_t f = ResultFlags(r, w) | ((a ^ 1 ^ r) & AF);
    if (a == w.sign)
        f |= OF;
    return {r, f};
}

enum class ShiftOp { Rol, Ror, Rcl, Rcr, Shl, Shr };

struct ShiftOutcome {
    uint32_t result;
    uint32_t affected; // flags this shift changes
    uint32_t flags;    // their new values
};

// Shifts and rotates within the operand width. count is the raw count
// operand; it is masked to 5 bits (RCL and RCR of bytes and words then
// take it modulo 9 and 17). A count of 0 changes nothing. Shifts set CF,
// SF, ZF and PF; rotates only CF. OF is defined for a count of 1 and left
// unchanged otherwise; shifts leave AF unchanged.
constexpr ShiftOutcome Shift(ShiftOp op, uint32_t value, uint32_t count, uint32_t eflags, Width w)
{
    value &= w.mask;
    count &= 0x1F;
    if (count == 0)
        return {value, 0, 0};
    const uint32_t msbShift = w.bits - 1;
    uint32_t r = 0;
    uint32_t cf = 0;
    uint32_t of = 0;
    switch (op) {
    case ShiftOp::Shl: {
        // Computed in a wider register, as the processor does, so counts
        // beyond the width give 0 with CF from the last bit shifted out.
        const uint64_t t = uint64_t(value) << (count - 1);
        cf = uint32_t(t >> msbShift) & 1;
        r = uint32_t(t << 1) & w.mask;
        of = ((r >> msbShift) & 1) ^ cf;
        break;
    }
    case ShiftOp::Shr: {
        const uint32_t t = value >> (count - 1);
        cf = t & 1;
        r = (t >> 1) & w.mask;
        of = (value >> msbShift) & 1;
        break;
    }
    case ShiftOp::Rol: {
        const uint32_t n = count % w.bits;
        r = n == 0 ? value : ((value << n) | (value >> (w.bits - n))) & w.mask;
        cf = r & 1;
        of = ((r >> msbShift) & 1) ^ cf;
        break;
    }
    case ShiftOp::Ror: {
        const uint32_t n = count % w.bits;
        r = n == 0 ? value : ((value >> n) | (value << (w.bits - n))) & w.mask;
        cf = (r >> msbShift) & 1;
        of = ((r >> msbShift) ^ (r >> (msbShift - 1))) & 1;
        break;
    }
    case ShiftOp::Rcl:
    case ShiftOp::Rcr: {
        const uint32_t n = w.bits == 32 ? count : count % (w.bits + 1);
        if (n == 0)
            return {value, 0, 0};
        // Rotate the (bits + 1)-bit quantity CF:value.
        const uint64_t wide = (uint64_t(eflags & CF) << w.bits) | value;
        const uint32_t span = w.bits + 1;
        const uint64_t spanMask = (uint64_t(1) << span) - 1;
        const uint32_t left = op == ShiftOp::Rcl ? n : span - n;
        const uint64_t rotated = ((wide << left) | (wide >> (span - left))) & spanMask;
        r = uint32_t(rotated) & w.mask;
        cf = uint32_t(rotated >> w.bits) & 1;
        if (op == ShiftOp::Rcl)
            of = ((r >> msbShift) & 1) ^ cf;
        else
            of = ((r >> msbShift) ^ (r >> (msbShift - 1))) & 1;
        break;
    }
    }
    const bool isShift = op == ShiftOp::Shl || op == ShiftOp::Shr;
    uint32_t affected = CF | (isShift ? (SF | ZF | PF) : 0);
    uint32_t flags = cf ? CF : 0;
    if (isShift)
        flags |= ResultFlags(r, w);
    if (count == 1) {
        affected |= OF;
        flags |= of ? OF : 0;
    }
    return {r, affected, flags};
}

// Condition codes in the architecture's encoding (low nibble of Jcc).
enum Condition : uint32_t {
    CC_O = 0,
    CC_NO,
    CC_B,
    CC_NB,
    CC_Z,
    CC_NZ,
    CC_NA,
    CC_A,
    CC_S,
    CC_NS,
    CC_P,
    CC_NP,
    CC_L,
    CC_NL,
    CC_NG,
    CC_G,
};

constexpr bool ConditionHolds(uint32_t eflags, uint32_t cc)
{
    const bool cf = eflags & CF;
    const bool zf = eflags & ZF;
    const bool sf = eflags & SF;
    const bool of = eflags & OF;
    const bool pf = eflags & PF;
    bool holds = false;
    switch (cc & ~1u) {
    case CC_O: holds = of; break;
    case CC_B: holds = cf; break;
    case CC_Z: holds = zf; break;
    case CC_NA: holds = cf || zf; break;
    case CC_S: holds = sf; break;
    case CC_P: holds = pf; break;
    case CC_L: holds = sf != of; break;
    case CC_NG: holds = zf || sf != of; break;
    }
    return (cc & 1) ? !holds : holds;
}

} // namespace emuflags
