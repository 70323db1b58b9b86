/*
 * Encodes each x86 instruction by appending its bytes to one code buffer, bracketing every emitter
 * between begin and end so the listing records its offset, length and operand shape. Labels are
 * indices into a table of offsets. branch emits the short form only for a bound label within
 * reach, and otherwise writes the long form with a zero rel32 and queues a fixup. finish patches
 * those fields once every label is bound. raw bytes bypass begin and end, so they never enter the
 * listing.
 */
#include "testsupport/X86Encoder.h"

namespace factory::x86 {

namespace {

// Opcode of "op r/m32, r32"; "op r32, r/m32" is two more.
uint8_t aluStoreOpcode(Alu op)
{
    // Add gives 0x01, Sub 5*8+1 = 0x29, Cmp 0x39; the reg,r/m forms are 0x03, 0x2B and 0x3B.
    return static_cast<uint8_t>(static_cast<uint8_t>(op) * 8 + 1);
}

} // namespace

Label Assembler::newLabel()
{
    // The new label's id is its index in labels_, and -1 marks it unbound.
    labels_.push_back(-1);
    return Label{static_cast<int>(labels_.size() - 1)};
}

void Assembler::bind(Label label)
{
    // The label takes the current offset, which is where the next emitted instruction begins;
    // binding again overwrites it.
    labels_[label.id] = offset();
}

bool Assembler::isBound(Label label) const
{
    // A default-constructed Label, id -1, counts as unbound.
    return label.id >= 0 && labels_[label.id] >= 0;
}

void Assembler::begin()
{
    // start_ is a single slot, so begin and end cannot nest; each emitter brackets exactly one
    // instruction.
    start_ = offset();
}

void Assembler::end(Shape shape)
{
    listing_.push_back({start_, offset() - start_, shape});
}

void Assembler::dword(uint32_t v)
{
    // Little-endian: 0x12345678 is written as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        byte(static_cast<uint8_t>(v >> (8 * i)));
}

void Assembler::modrmMem(uint8_t reg, Reg base, int32_t disp)
{
    // [EBP] has no mod-0 form (that slot means disp32 alone) and [ESP]
    // needs a SIB byte.
    uint8_t mod = 2;
    // Base EBX with disp 0 gives mod 0 and no displacement; base EBP with disp 0 gives mod 1 and
    // one zero byte; disp 200 gives mod 2 and four bytes.
    if (disp == 0 && base != EBP)
        mod = 0;
    else if (disp >= -128 && disp <= 127)
        mod = 1;
    byte(static_cast<uint8_t>((mod << 6) | (reg << 3) | base));
    // This is the SIB byte that names ESP as base with no index.
    if (base == ESP)
        byte(0x24);
    if (mod == 1)
        byte(static_cast<uint8_t>(disp));
    else if (mod == 2)
        dword(static_cast<uint32_t>(disp));
}

void Assembler::movImm(Reg r, uint32_t imm, bool modrmForm)
{
    begin();
    if (modrmForm) {
        byte(0xC7);
        modrmReg(0, r);
    } else {
        // This form is 5 bytes against 6 for C7 /0; in both, the shape depends only on the
        // immediate.
        byte(static_cast<uint8_t>(0xB8 + r));
    }
    dword(imm);
    end(immediateShape(imm));
}

void Assembler::movImm8(Reg8 r, uint8_t imm)
{
    begin();
    byte(static_cast<uint8_t>(0xB0 + r));
    byte(imm);
    end(Shape::Other);
}

void Assembler::movRegReg(Reg dst, Reg src, bool storeForm)
{
    begin();
    if (storeForm) {
        byte(0x89);
        // The store form puts src in the reg field and dst in r/m, so both opcodes perform the
        // same move with different bytes.
        modrmReg(src, dst);
    } else {
        byte(0x8B);
        modrmReg(dst, src);
    }
    end(Shape::RegReg);
}

void Assembler::aluRegReg(Alu op, Reg dst, Reg src, bool storeForm)
{
    begin();
    if (storeForm) {
        byte(aluStoreOpcode(op));
        modrmReg(src, dst);
    } else {
        byte(static_cast<uint8_t>(aluStoreOpcode(op) + 2));
        modrmReg(dst, src);
    }
    end(Shape::RegReg);
}

void Assembler::aluRegImm32(Alu op, Reg r, uint32_t imm, bool eaxForm)
{
    begin();
    // The EAX form is op*8+5, so Add gives 0x05 and Cmp 0x3D, with no ModRM byte.
    if (eaxForm && r == EAX) {
        byte(static_cast<uint8_t>(static_cast<uint8_t>(op) * 8 + 5));
    } else {
        byte(0x81);
        modrmReg(static_cast<uint8_t>(op), r);
    }
    dword(imm);
    end(immediateShape(imm));
}

void Assembler::aluRegImm8(Alu op, Reg r, int8_t imm)
{
    begin();
    byte(0x83);
    modrmReg(static_cast<uint8_t>(op), r);
    byte(static_cast<uint8_t>(imm));
    // The shape is judged on the sign-extended value: imm -1 becomes 0xFFFFFFFF, which is
    // RegImmLarge, while 0x7F stays Other.
    end(immediateShape(static_cast<uint32_t>(static_cast<int32_t>(imm))));
}

void Assembler::movRegMem(Reg dst, Reg base, int32_t disp)
{
    begin();
    byte(0x8B);
    modrmMem(dst, base, disp);
    end(Shape::Other);
}

void Assembler::movMemReg(Reg base, Reg src, int32_t disp)
{
    begin();
    byte(0x89);
    modrmMem(src, base, disp);
    end(Shape::Other);
}

void Assembler::aluMemReg(Alu op, Reg base, Reg src, int32_t disp)
{
    begin();
    byte(aluStoreOpcode(op));
    modrmMem(src, base, disp);
    end(Shape::Other);
}

void Assembler::lea(Reg dst, Reg base, int32_t disp)
{
    begin();
    byte(0x8D);
    modrmMem(dst, base, disp);
    end(Shape::Other);
}

void Assembler::inc(Reg r)
{
    begin();
    byte(static_cast<uint8_t>(0x40 + r));
    end(Shape::Other);
}

void Assembler::dec(Reg r)
{
    begin();
    byte(static_cast<uint8_t>(0x48 + r));
    end(Shape::Other);
}

void Assembler::notReg(Reg r)
{
    begin();
    byte(0xF7);
    modrmReg(2, r);
    end(Shape::Other);
}

void Assembler::negReg(Reg r)
{
    begin();
    byte(0xF7);
    modrmReg(3, r);
    end(Shape::Other);
}

void Assembler::bswap(Reg r)
{
    begin();
    byte(0x0F);
    byte(static_cast<uint8_t>(0xC8 + r));
    end(Shape::Other);
}

void Assembler::shiftImm(Shift op, Reg r, uint8_t count, bool oneForm)
{
    begin();
    // Without oneForm, a count of 1 still uses C1 with an explicit count byte.
    if (oneForm && count == 1) {
        byte(0xD1);
        modrmReg(static_cast<uint8_t>(op), r);
    } else {
        byte(0xC1);
        modrmReg(static_cast<uint8_t>(op), r);
        byte(count);
    }
    end(Shape::Other);
}

void Assembler::shiftCl(Shift op, Reg r)
{
    begin();
    byte(0xD3);
    modrmReg(static_cast<uint8_t>(op), r);
    end(Shape::RegReg); // the count operand is CL, a register
}

void Assembler::xchg(Reg a, Reg b)
{
    begin();
    byte(0x87);
    modrmReg(b, a);
    end(Shape::RegReg);
}

void Assembler::test(Reg a, Reg b)
{
    begin();
    byte(0x85);
    modrmReg(b, a);
    end(Shape::RegReg);
}

void Assembler::testImm(Reg r, uint32_t imm)
{
    begin();
    byte(0xF7);
    modrmReg(0, r);
    dword(imm);
    end(immediateShape(imm));
}

void Assembler::imulRegReg(Reg dst, Reg src)
{
    begin();
    byte(0x0F);
    byte(0xAF);
    modrmReg(dst, src);
    end(Shape::RegReg);
}

void Assembler::imulRegRegImm(Reg dst, Reg src, uint32_t imm)
{
    begin();
    byte(0x69);
    modrmReg(dst, src);
    dword(imm);
    end(Shape::RegReg); // operands 1 and 2 are registers; the immediate is the third
}

void Assembler::movzxByte(Reg dst, Reg8 src)
{
    begin();
    byte(0x0F);
    byte(0xB6);
    // The ModRM byte is built inline because src is a Reg8, not a Reg.
    byte(static_cast<uint8_t>(0xC0 | (dst << 3) | src));
    end(Shape::RegReg);
}

void Assembler::nop()
{
    begin();
    byte(0x90);
    end(Shape::Other);
}

void Assembler::flagOp(uint8_t opcode)
{
    begin();
    byte(opcode);
    end(Shape::Other);
}

bool Assembler::fitsShort(Label target, uint32_t instructionLength) const
{
    if (!isBound(target))
        return false;
    // The displacement is measured from the end of the would-be instruction: a label at 0x10 with
    // the offset now at 0x30 and length 2 gives 0x10 - 0x32 = -34, which fits.
    const int64_t rel = labels_[target.id] - static_cast<int64_t>(offset() + instructionLength);
    return rel >= -128 && rel <= 127;
}

void Assembler::branch(uint8_t shortOpcode, const std::vector<uint8_t>& longOpcode, Label target)
{
    begin();
    // The default length 2 matches both short jcc and short jmp. An unbound label, as in any
    // forward jump, always takes the long form.
    if (fitsShort(target)) {
        byte(shortOpcode);
        byte(static_cast<uint8_t>(labels_[target.id] - static_cast<int64_t>(offset() + 1)));
    } else {
        for (uint8_t b : longOpcode)
            byte(b);
        // at is the rel32 field; the offset taken after dword(0) is the end of the instruction,
        // which finish subtracts from.
        const uint32_t at = offset();
        dword(0);
        fixups_.push_back({at, offset(), target.id});
    }
    end(Shape::Other);
}

void Assembler::jcc(Cond cond, Label target)
{
    const uint8_t cc = static_cast<uint8_t>(cond);
    // For example, Z (4) gives 74 short or 0F 84 long.
    branch(static_cast<uint8_t>(0x70 + cc), {0x0F, static_cast<uint8_t>(0x80 + cc)}, target);
}

void Assembler::jmp(Label target)
{
    branch(0xEB, {0xE9}, target);
}

void Assembler::loop(Label target)
{
    begin();
    byte(0xE2);
    // Nothing checks binding or reach here; the difference is simply truncated to a byte.
    byte(static_cast<uint8_t>(labels_[target.id] - static_cast<int64_t>(offset() + 1)));
    end(Shape::Other);
}

void Assembler::jmpToVa(uint32_t targetVa)
{
    begin();
    byte(0xE9);
    // After E9, va() is the address of the rel32 field, so va()+4 is the end of the instruction
    // that the offset is relative to.
    dword(targetVa - (va() + 4));
    end(Shape::Other);
}

void Assembler::callReg(Reg r)
{
    begin();
    byte(0xFF);
    modrmReg(2, r);
    end(Shape::Other);
}

void Assembler::raw(const std::vector<uint8_t>& bytes)
{
    code_.insert(code_.end(), bytes.begin(), bytes.end());
}

bool Assembler::finish()
{
    for (const Fixup& f : fixups_) {
        // Returns false at the first fixup whose label is still unbound, leaving fixups_ queued.
        if (labels_[f.label] < 0)
            return false;
        const uint32_t rel = static_cast<uint32_t>(labels_[f.label] - static_cast<int64_t>(f.next));
        for (int i = 0; i < 4; ++i)
            code_[f.at + i] = static_cast<uint8_t>(rel >> (8 * i));
    }
    // With the queue cleared, a second finish call does nothing and returns true.
    fixups_.clear();
    return true;
}

} // namespace factory::x86
