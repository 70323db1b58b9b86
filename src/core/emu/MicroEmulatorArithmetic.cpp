// Arithmetic, logic, shift, multiply and divide handlers. A handler whose
// operand access faults changes no register, flag or memory.

#include "emu/EmuFlags.h"
#include "emu/MicroEmulator.h"

using namespace emustatus;
using namespace emuflags;

namespace {

// ADD to TEST in one width. Each handler calls these once per width, with
// the width a constant, so that its masks fold away.
[[gnu::always_inline]] inline Outcome ArithmeticOutcome(uint32_t mnemonic, uint32_t a, uint32_t b, uint32_t carry,
                                                        Width w)
{
    // CMP shares SUB's computation and TEST shares AND's; the caller decides whether the result is
    // stored. Only ADC and SBB take the incoming carry, and every mnemonic not listed, XOR among
    // them, falls to the exclusive-or case.
    switch (mnemonic) {
    case MN_ADD: return Add(a, b, 0, w);
    case MN_ADC: return Add(a, b, carry, w);
    case MN_SUB:
    case MN_CMP: return Sub(a, b, 0, w);
    case MN_SBB: return Sub(a, b, carry, w);
    case MN_AND:
    case MN_TEST: return Logic(LogicOp::And, a, b, w);
    case MN_OR: return Logic(LogicOp::Or, a, b, w);
    default: return Logic(LogicOp::Xor, a, b, w);
    }
}

[[gnu::always_inline]] inline Outcome IncDecOutcome(uint32_t mnemonic, uint32_t a, Width w)
{
    // Any mnemonic other than MN_INC is treated as DEC.
    return mnemonic == MN_INC ? Inc(a, w) : Dec(a, w);
}

} // namespace

void MicroEmulator::ExecuteArithmetic()
{
    const Disasm_Argument* op = current.operands;
    const uint32_t mnemonic = current.mnemonic;
    // CMP and TEST only set flags, so their destination is neither looked up in place nor written.
    const bool writes = mnemonic != MN_CMP && mnemonic != MN_TEST;
    // A memory destination the emulator holds itself is found once and
    // read and written in place (where writing is allowed, so is reading).
    uint8_t* inPlace = nullptr;
    // Only memory destinations of at most four bytes in a flat segment qualify; when DirectData
    // gives null, the ordinary Read and Write path is used instead.
    if (writes && op[0].kind == OPK_MEMORY && op[0].size <= OPS_DWORD && IsFlatSegment(current.segmentOverride))
        inPlace = DirectData(false, Address(op[0]), ByteCount(op[0].size));
    const uint32_t a = inPlace ? LoadLittle(inPlace, ByteCount(op[0].size)) : Read(op[0]);
    const uint32_t b = Read(op[1]);
    // Both operands are read before anything changes, so a fault on either leaves registers, flags
    // and memory as they were.
    if (stepFault_)
        return;
    const uint32_t carry = eflags & CF;
    Outcome out{};
    // Any size other than byte or word takes the 32-bit case.
    switch (op[0].size) {
    case OPS_BYTE: out = ArithmeticOutcome(mnemonic, a, b, carry, kByte); break;
    case OPS_WORD: out = ArithmeticOutcome(mnemonic, a, b, carry, kWord); break;
    default: out = ArithmeticOutcome(mnemonic, a, b, carry, kDword); break;
    }
    if (inPlace) {
        // The in-place store has no fault check, because its pointer was already obtained for this
        // address and size.
        StoreLittle(inPlace, ByteCount(op[0].size), out.result);
    } else if (writes) {
        Write(op[0], out.result);
        if (stepFault_)
            return;
    }
    // Flags are replaced last, after the write succeeded, and only within kStatusFlags.
    eflags = ApplyFlags(eflags, kStatusFlags, out.flags);
}

void MicroEmulator::ExecuteIncDec()
{
    const Disasm_Argument& target = current.operands[0];
    const uint32_t a = Read(target);
    if (stepFault_)
        return;
    Outcome out{};
    switch (target.size) {
    case OPS_BYTE: out = IncDecOutcome(current.mnemonic, a, kByte); break;
    case OPS_WORD: out = IncDecOutcome(current.mnemonic, a, kWord); break;
    default: out = IncDecOutcome(current.mnemonic, a, kDword); break;
    }
    // Flags change only if this write succeeded, and then only the bits in kIncDecFlags.
    Write(target, out.result);
    if (!stepFault_)
        eflags = ApplyFlags(eflags, kIncDecFlags, out.flags);
}

void MicroEmulator::ExecuteNegNot()
{
    const Disasm_Argument& target = current.operands[0];
    const Width w = WidthOfSize(target.size);
    const uint32_t a = Read(target);
    if (stepFault_)
        return;
    // NOT writes the complement and returns without touching any flag.
    if (current.mnemonic == MN_NOT) {
        Write(target, ~a);
        return;
    }
    // NEG is computed as 0 minus the operand, so its flags are those of that subtraction; for a
    // byte 0x01 the result is 0xFF.
    Outcome out = Sub(0, a, 0, w);
    Write(target, out.result);
    if (!stepFault_)
        eflags = ApplyFlags(eflags, kStatusFlags, out.flags);
}

void MicroEmulator::ExecuteShift()
{
    const Disasm_Argument* op = current.operands;
    const Width w = WidthOfSize(op[0].size);
    const uint32_t value = Read(op[0]);
    // Without a second operand the count is the implicit 1 of the one-operand shift forms.
    const uint32_t count = op[1].kind == OPK_NONE ? 1 : Read(op[1]);
    if (stepFault_)
        return;
    ShiftOp shift = ShiftOp::Shl;
    // SHL is the default, so any mnemonic not listed here shifts left.
    switch (current.mnemonic) {
    case MN_SHR: shift = ShiftOp::Shr; break;
    case MN_ROL: shift = ShiftOp::Rol; break;
    case MN_ROR: shift = ShiftOp::Ror; break;
    case MN_RCL: shift = ShiftOp::Rcl; break;
    case MN_RCR: shift = ShiftOp::Rcr; break;
    default: break;
    }
    const ShiftOutcome out = Shift(shift, value, count, eflags, w);
    if (out.affected == 0)
        return; // a count of 0 changes nothing
    Write(op[0], out.result);
    // Only the flag bits that Shift reports in out.affected are replaced.
    if (!stepFault_)
        eflags = ApplyFlags(eflags, out.affected, out.flags);
}

void MicroEmulator::ExecuteMultiply()
{
    const Disasm_Argument* op = current.operands;
    const bool signedMultiply = current.mnemonic == MN_IMUL;
    uint32_t flags = 0;

    if (*current.opcode == 0xF6 || *current.opcode == 0xF7) {
        // One operand: the accumulator times the operand, into the
        // accumulator pair.
        const Disasm_Argument& source = op[1].kind != OPK_NONE ? op[1] : op[0];
        const Width w = WidthOfSize(source.size);
        const uint32_t s = Read(source);
        if (stepFault_)
            return;
        // The accumulator is taken at the operand width, so only AL, AX or EAX enters the product.
        const uint32_t a = eax & w.mask;
        if (signedMultiply) {
            const int64_t product = int64_t(int32_t(SignExtend(a, w))) * int32_t(SignExtend(s, w));
            const uint64_t bits = uint64_t(product);
            // Signed overflow means the product differs from the sign extension of its own low w
            // bits; for bytes, 0x40 times 0x02 is 128, whose low byte 0x80 extends to -128, so CF
            // and OF are set.
            if (product != int64_t(int32_t(SignExtend(uint32_t(bits) & w.mask, w))))
                flags = CF | OF;
            // A byte product fills AX and leaves EDX alone, a word product is split into DX:AX, a
            // dword product fills EDX:EAX; the narrower forms keep the upper halves.
            if (w.bits == 8) {
                eax = (eax & 0xFFFF0000u) | uint32_t(bits & 0xFFFF);
            } else if (w.bits == 16) {
                eax = (eax & 0xFFFF0000u) | uint32_t(bits & 0xFFFF);
                edx = (edx & 0xFFFF0000u) | uint32_t((bits >> 16) & 0xFFFF);
            } else {
                eax = uint32_t(bits);
                edx = uint32_t(bits >> 32);
            }
        } else {
            const uint64_t product = uint64_t(a) * uint64_t(s & w.mask);
            // Unsigned overflow is any bit above the width: 0x10 times 0x10 in bytes gives 0x100,
            // so CF and OF are set and AX becomes 0x0100.
            if (product >> w.bits)
                flags = CF | OF;
            if (w.bits == 8) {
                eax = (eax & 0xFFFF0000u) | uint32_t(product & 0xFFFF);
            } else if (w.bits == 16) {
                eax = (eax & 0xFFFF0000u) | uint32_t(product & 0xFFFF);
                edx = (edx & 0xFFFF0000u) | uint32_t((product >> 16) & 0xFFFF);
            } else {
                eax = uint32_t(product);
                edx = uint32_t(product >> 32);
            }
        }
    } else {
        // IMUL with two operands (op1 *= op2) or three (op1 = op2 * op3),
        // truncated to the destination.
        const Width w = WidthOfSize(op[0].size);
        // With a third operand, op[1] and op[2] are the factors and op[0] only receives the
        // result.
        const bool three = op[2].kind != OPK_NONE;
        const uint32_t x = Read(three ? op[1] : op[0]);
        const uint32_t y = Read(three ? op[2] : op[1]);
        if (stepFault_)
            return;
        const int64_t product = int64_t(int32_t(SignExtend(x, w))) * int32_t(SignExtend(y, w));
        const uint32_t truncated = uint32_t(uint64_t(product)) & w.mask;
        // Overflow is tested as in the one-operand signed form, against the truncated value that
        // is written.
        if (product != int64_t(int32_t(SignExtend(truncated, w))))
            flags = CF | OF;
        Write(op[0], truncated);
        if (stepFault_)
            return;
    }
    // The other status flags are left as they were.
    eflags = ApplyFlags(eflags, CF | OF, flags);
}

void MicroEmulator::ExecuteDivide()
{
    // The divisor is op[1] when present, otherwise op[0]; its size picks the width.
    const Disasm_Argument& source = current.operands[1].kind != OPK_NONE ? current.operands[1] : current.operands[0];
    const Width w = WidthOfSize(source.size);
    const uint32_t divisor = Read(source) & w.mask;
    if (stepFault_)
        return;
    // A zero divisor stops the step before any register is changed.
    if (divisor == 0) {
        Fail(kDivideByZero);
        return;
    }
    // Dividend: AX, DX:AX or EDX:EAX.
    const uint64_t dividend = w.bits == 8  ? (eax & 0xFFFF) :
                              w.bits == 16 ? ((uint64_t(edx & 0xFFFF) << 16) | (eax & 0xFFFF)) :
                                             ((uint64_t(edx) << 32) | eax);
    uint32_t quotient = 0;
    uint32_t remainder = 0;
    if (current.mnemonic == MN_DIV) {
        const uint64_t q = dividend / divisor;
        // The quotient must fit the width: AX = 0x0200 divided by a byte 1 gives 0x200, above
        // 0xFF, so the step fails as an overflow.
        if (q > w.mask) {
            Fail(kDivideOverflow);
            return;
        }
        quotient = uint32_t(q);
        remainder = uint32_t(dividend % divisor);
    } else {
        const uint32_t dividendBits = w.bits * 2;
        // Shifting left then arithmetically right sign-extends the 2w-bit dividend to 64 bits; for
        // words, DX:AX = 0xFFFFFFFE becomes -2. The dword dividend is already 64 bits wide.
        const int64_t n =
            dividendBits == 64 ? int64_t(dividend) : int64_t(dividend << (64 - dividendBits)) >> (64 - dividendBits);
        const int64_t d = int32_t(SignExtend(divisor, w));
        // INT64_MIN / -1 does not fit either, and must not be computed.
        if (d == -1 && n == INT64_MIN) {
            Fail(kDivideOverflow);
            return;
        }
        const int64_t q = n / d;
        // The signed quotient must lie in [-2^(w-1), 2^(w-1)), for bytes -128 to 127.
        const int64_t limit = int64_t(1) << (w.bits - 1);
        if (q >= limit || q < -limit) {
            Fail(kDivideOverflow);
            return;
        }
        quotient = uint32_t(q) & w.mask;
        // C++ division truncates toward zero, so the remainder takes the dividend's sign: -7 by 2
        // gives quotient -3, remainder -1.
        remainder = uint32_t(n % d) & w.mask;
    }
    // Results go to AL with the remainder in AH, to AX and DX, or to EAX and EDX; narrower forms
    // keep the upper halves.
    if (w.bits == 8) {
        eax = (eax & 0xFFFF0000u) | (remainder << 8) | quotient;
    } else if (w.bits == 16) {
        eax = (eax & 0xFFFF0000u) | quotient;
        edx = (edx & 0xFFFF0000u) | remainder;
    } else {
        eax = quotient;
        edx = remainder;
    }
}
