#include "testsupport/JunkCode.h"

#include <vector>

namespace factory {

using namespace x86;

namespace {

const Alu kArith[] = {Alu::Add, Alu::Or, Alu::Adc, Alu::Sbb, Alu::And, Alu::Sub, Alu::Xor};
const Shift kShifts[] = {Shift::Rol, Shift::Ror, Shift::Shl, Shift::Shr};
const uint8_t kFlagOps[] = {0xF8, 0xF9, 0xF5, 0xFC}; // CLC STC CMC CLD

std::vector<Reg> regsOf(uint8_t mask)
{
    std::vector<Reg> out;
    for (uint8_t i = 0; i < 8; ++i)
        if (i != ESP && (mask & (1u << i)))
            out.push_back(static_cast<Reg>(i));
    return out;
}

Reg anySource(SeededRandom& r)
{
    static const std::vector<Reg> all = regsOf(kAllButEsp);
    return r.pick(all);
}

uint32_t bigImmediate(SeededRandom& r)
{
    return r.between(0x10000, 0xFFFFFFFF);
}

// Every draw is taken into a local first: the order in which function
// arguments are evaluated is unspecified, and the same seed must give the
// same bytes with every compiler.

// Forms that only read registers, for when nothing may be written.
void readOnly(Assembler& a, SeededRandom& r, Shape shape)
{
    if (shape == Shape::RegImmLarge) {
        const Reg s = anySource(r);
        const uint32_t imm = bigImmediate(r);
        a.testImm(s, imm);
    } else if (shape == Shape::RegReg) {
        const Reg s1 = anySource(r);
        const Reg s2 = anySource(r);
        a.test(s1, s2);
    } else if (r.chance(50)) {
        a.nop();
    } else {
        a.flagOp(r.pick(kFlagOps));
    }
}

void regImm(Assembler& a, SeededRandom& r, Reg d)
{
    const uint32_t form = r.below(5);
    const uint32_t imm = bigImmediate(r);
    const bool variant = r.chance(30);
    if (form <= 1) {
        a.movImm(d, imm, variant);
    } else if (form == 2) {
        const Alu op = r.pick(kArith);
        a.aluRegImm32(op, d, imm, variant);
    } else if (form == 3) {
        const Alu op = r.pick(kArith);
        a.aluRegImm8(op, d, static_cast<int8_t>(-static_cast<int>(r.between(1, 128))));
    } else {
        a.testImm(anySource(r), imm);
    }
}

void regReg(Assembler& a, SeededRandom& r, Reg d, const std::vector<Reg>& writable)
{
    const uint32_t form = r.below(8);
    const Reg s = anySource(r);
    const bool variant = r.chance(50);
    if (form <= 1) {
        a.movRegReg(d, s, variant);
    } else if (form <= 3) {
        const Alu op = r.pick(kArith);
        a.aluRegReg(op, d, s, variant);
    } else if (form == 4) {
        const Reg other = r.pick(writable);
        a.xchg(d, other);
    } else if (form == 5) {
        const uint32_t imm = r.next32();
        if (variant)
            a.imulRegReg(d, s);
        else
            a.imulRegRegImm(d, s, imm);
    } else if (form == 6) {
        a.movzxByte(d, static_cast<Reg8>(r.below(8)));
    } else {
        a.shiftCl(r.pick(kShifts), d);
    }
}

void other(Assembler& a, SeededRandom& r, Reg d)
{
    const uint32_t form = r.below(9);
    const uint32_t value = r.next32();
    const bool variant = r.chance(50);
    switch (form) {
    case 0: a.inc(d); break;
    case 1: a.dec(d); break;
    case 2:
        if (variant)
            a.notReg(d);
        else
            a.negReg(d);
        break;
    case 3: a.bswap(d); break;
    case 4: {
        const Reg s = anySource(r);
        const uint32_t shift = r.below(25);
        a.lea(d, s, static_cast<int32_t>(value) / (int32_t(1) << shift));
        break;
    }
    case 5: {
        const Shift op = r.pick(kShifts);
        a.shiftImm(op, d, static_cast<uint8_t>(1 + value % 31), variant);
        break;
    }
    case 6:
        if (d <= EBX)
            a.movImm8(static_cast<Reg8>(d + (variant ? 4 : 0)), static_cast<uint8_t>(value));
        else
            a.movImm(d, value & 0xFFFF);
        break;
    case 7: a.movImm(d, value & 0xFFFF); break;
    default: readOnly(a, r, Shape::Other); break;
    }
}

} // namespace

void emitJunk(Assembler& a, SeededRandom& r, const JunkPolicy& policy)
{
    Shape shape = policy.favoured;
    if (!r.chance(policy.favouredPercent)) {
        const Shape rest[] = {Shape::RegImmLarge, Shape::RegReg, Shape::Other};
        do
            shape = r.pick(rest);
        while (shape == policy.favoured);
    }
    const std::vector<Reg> writable = regsOf(policy.writable);
    if (writable.empty()) {
        readOnly(a, r, shape);
        return;
    }
    const Reg d = r.pick(writable);
    switch (shape) {
    case Shape::RegImmLarge: regImm(a, r, d); break;
    case Shape::RegReg: regReg(a, r, d, writable); break;
    default: other(a, r, d); break;
    }
}

void emitJunk(Assembler& a, SeededRandom& r, const JunkPolicy& policy, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        emitJunk(a, r, policy);
}

} // namespace factory
