#pragma once
// A tiny x86 assembler for the instructions the sample stubs need, with
// hand-written encodings (32-bit operands and addressing only). Every
// emitted instruction is recorded with its offset, length and operand shape,
// the shape being what an instruction-shape counter sees in its first two
// operands: a general register and an immediate of 0x10000 or more (the
// immediate as stored, so a sign-extended negative byte counts), two general
// registers, or anything else.
//
// Labels may be bound before or after the jumps that use them; forward jumps
// take the 32-bit form, backward jumps the short form when it reaches.

#include <cstdint>
#include <vector>

namespace factory::x86 {

enum Reg : uint8_t { EAX = 0, ECX, EDX, EBX, ESP, EBP, ESI, EDI };
// Byte registers by encoding number: AL CL DL BL AH CH DH BH.
enum Reg8 : uint8_t { AL = 0, CL, DL, BL, AH, CH, DH, BH };

// Group-1 arithmetic in its /digit order.
enum class Alu : uint8_t { Add = 0, Or, Adc, Sbb, And, Sub, Xor, Cmp };
// Group-2 shifts and rotates in their /digit order (SAL and SAR left out).
enum class Shift : uint8_t { Rol = 0, Ror = 1, Shl = 4, Shr = 5 };
// Condition codes in their encoding order.
enum class Cond : uint8_t { O = 0, NO, B, NB, Z, NZ, NA, A, S, NS, P, NP, L, NL, NG, G };

enum class Shape : uint8_t { Other, RegImmLarge, RegReg };

struct Instruction {
    uint32_t offset;
    uint32_t length;
    Shape shape;
};

struct Label {
    int id = -1;
};

class Assembler {
public:
    // originVa: the virtual address of the first byte (for absolute targets).
    explicit Assembler(uint32_t originVa = 0) : origin_(originVa) { }

    Label newLabel();
    void bind(Label label);
    bool isBound(Label label) const;
    uint32_t offset() const { return static_cast<uint32_t>(code_.size()); }
    uint32_t va() const { return origin_ + offset(); }

    // MOV r32, imm32 (B8+r) or its ModRM form (C7 /0).
    void movImm(Reg r, uint32_t imm, bool modrmForm = false);
    // MOV r8, imm8 (B0+r).
    void movImm8(Reg8 r, uint8_t imm);
    // MOV dst, src through 89 /r (storeForm) or 8B /r.
    void movRegReg(Reg dst, Reg src, bool storeForm = false);
    // op dst, src through the r/m,reg (storeForm) or reg,r/m opcode.
    void aluRegReg(Alu op, Reg dst, Reg src, bool storeForm = false);
    // op r32, imm32 through 81 /op, or the short EAX form when r is EAX and
    // eaxForm is set.
    void aluRegImm32(Alu op, Reg r, uint32_t imm, bool eaxForm = false);
    // op r32, imm8 sign-extended (83 /op).
    void aluRegImm8(Alu op, Reg r, int8_t imm);
    // MOV r32, [base + disp] / MOV [base + disp], r32.
    void movRegMem(Reg dst, Reg base, int32_t disp = 0);
    void movMemReg(Reg base, Reg src, int32_t disp = 0);
    // op [base + disp], src (the r/m,reg opcode).
    void aluMemReg(Alu op, Reg base, Reg src, int32_t disp = 0);
    // LEA dst, [base + disp].
    void lea(Reg dst, Reg base, int32_t disp);
    void inc(Reg r);
    void dec(Reg r);
    void notReg(Reg r);
    void negReg(Reg r);
    void bswap(Reg r);
    // Shift or rotate by an immediate count (C1 /n, or D1 /n for a count of 1
    // when oneForm is set), or by CL (D3 /n).
    void shiftImm(Shift op, Reg r, uint8_t count, bool oneForm = false);
    void shiftCl(Shift op, Reg r);
    void xchg(Reg a, Reg b);
    void test(Reg a, Reg b);
    void testImm(Reg r, uint32_t imm);
    void imulRegReg(Reg dst, Reg src);
    void imulRegRegImm(Reg dst, Reg src, uint32_t imm);
    // MOVZX r32, r8.
    void movzxByte(Reg dst, Reg8 src);
    void nop();
    // One-byte flag instructions: CLC F8, STC F9, CMC F5, CLD FC.
    void flagOp(uint8_t opcode);

    void jcc(Cond cond, Label target);
    void jmp(Label target);
    // LOOP rel8; the target must be bound and within reach (see fitsShort).
    void loop(Label target);
    // JMP rel32 to an absolute virtual address.
    void jmpToVa(uint32_t targetVa);
    // CALL r32 (FF /2).
    void callReg(Reg r);
    // Bytes that are not an instruction of the listing (padding, data).
    void raw(const std::vector<uint8_t>& bytes);

    // Whether a short jump emitted now could reach the bound label.
    bool fitsShort(Label target, uint32_t instructionLength = 2) const;

    // Resolves the forward jumps; false when a label was never bound.
    bool finish();

    const std::vector<uint8_t>& code() const { return code_; }
    const std::vector<Instruction>& instructions() const { return listing_; }

private:
    struct Fixup {
        uint32_t at;   // offset of the rel32 field
        uint32_t next; // offset of the following instruction
        int label;
    };

    void begin();
    void end(Shape shape);
    void byte(uint8_t b) { code_.push_back(b); }
    void dword(uint32_t v);
    void modrmReg(uint8_t reg, Reg rm) { byte(static_cast<uint8_t>(0xC0 | (reg << 3) | rm)); }
    void modrmMem(uint8_t reg, Reg base, int32_t disp);
    void branch(uint8_t shortOpcode, const std::vector<uint8_t>& longOpcode, Label target);

    uint32_t origin_;
    std::vector<uint8_t> code_;
    std::vector<Instruction> listing_;
    std::vector<int64_t> labels_; // offset, or -1 while unbound
    std::vector<Fixup> fixups_;
    uint32_t start_ = 0;
};

// The shape of "register, immediate" for a stored immediate value.
inline Shape immediateShape(uint32_t value)
{
    return value >= 0x10000 ? Shape::RegImmLarge : Shape::Other;
}

} // namespace factory::x86
