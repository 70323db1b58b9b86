/*
 * Decodes one IA-32 instruction by walking opcode tables, then fills in the ModRM, SIB and
 * displacement fields, derives access flags and builds up to three operands. Decode first reads
 * prefixes, then follows selector entries that pick a sub-entry by a prefix, the next byte, the
 * ModRM fields, the vendor or the operand and address sizes, until it reaches a leaf whose target
 * is the mnemonic. The addressing fields Decode writes are then read by OperandDecoder, together
 * with an OperandContext of sizes and form. OperandDecoder also consumes the immediate bytes that
 * follow the displacement. Any failure ends in the same one-byte invalid result.
 */
#include "emu/DecodedInstruction.h"

#include "bytes/LittleEndian.h"
#include "emu/OpcodeTables.h"

namespace {

constexpr uint32_t kMaxPrefixes = 20; // the 20th prefix in a row makes the decode invalid

// Keeps only the low 8 bits and sign-extends them: 0xF0 gives -16 and 0x7F gives 127.
inline int32_t signed8(uint32_t v)
{
    return static_cast<int8_t>(v);
}

inline int32_t signed16(uint32_t v)
{
    return static_cast<int16_t>(v);
}

// Clears the whole record first, so no field of an operand decoded earlier into this slot
// survives. The id packs kind, size and number: OPK_REGISTER (1), OPS_DWORD (2) and number 3 give
// 0x123, which is REG_EBX.
inline void setRegister(Disasm_Argument& a, uint32_t kind, uint32_t size, uint32_t number)
{
    a = Disasm_Argument{};
    a.kind = kind;
    a.size = size;
    a.id = kind << 8 | size << 4 | number;
}

inline void setValue(Disasm_Argument& a, uint32_t kind, uint32_t size, int32_t value)
{
    setRegister(a, kind, size, 0);
    a.value = value;
}

// What the operand decoder needs to know besides the instruction's fields.
struct OperandContext {
    bool operand16;
    bool address16;
    bool registerForm; // ModRM mod 3, or a register-pair byte
    bool memoryForm;   // ModRM selects memory
};

// Holds references to the instruction and its context, so it is used only inside the Decode call
// that builds it, after the ModRM step has filled the addressing fields.
class OperandDecoder {
public:
    OperandDecoder(const DecodedInstruction& d, const OperandContext& c) : d_(d), c_(c) { }

    // Decodes one operand of the given type, consuming immediate bytes at p.
    // Returns false when the operand cannot be formed.
    bool decode(uint8_t type, Disasm_Argument& a, const uint8_t*& p) const
    {
        // Operand size follows the context: in mode 1 only a 66 prefix makes it a word; in mode 0
        // it is a word unless the prefix is present.
        const uint32_t v = c_.operand16 ? OPS_WORD : OPS_DWORD;
        const uint32_t reg = d_.modrmReg;
        switch (type) {
        case OT_Gb: setRegister(a, OPK_REGISTER, OPS_BYTE, reg); return true;
        case OT_Gw: setRegister(a, OPK_REGISTER, OPS_WORD, reg); return true;
        case OT_Gd: setRegister(a, OPK_REGISTER, OPS_DWORD, reg); return true;
        case OT_Gv: setRegister(a, OPK_REGISTER, v, reg); return true;
        case OT_Rd: return registerOnly(a, OPK_REGISTER, OPS_DWORD);
        case OT_Sw:
            // Only register numbers 0 to 5 form a segment operand; anything higher makes the
            // decode invalid.
            if (reg > 5)
                return false;
            setRegister(a, OPK_SEGMENT, OPS_WORD, reg);
            return true;
        case OT_Pq: setRegister(a, OPK_MMX, OPS_QWORD, reg); return true;
        case OT_Cd:
            // Control register numbers 0, 2, 3 and 4 are accepted; 1 and 5 to 7 fail.
            if (reg == 1 || reg > 4)
                return false;
            setRegister(a, OPK_CONTROL, OPS_DWORD, reg);
            return true;
        case OT_Dd: setRegister(a, OPK_DEBUG, OPS_DWORD, reg); return true;
        case OT_Td:
            // Test register numbers below 3 fail.
            if (reg < 3)
                return false;
            setRegister(a, OPK_TEST, OPS_DWORD, reg);
            return true;
        case OT_Eb: return registerOrMemory(a, OPK_REGISTER, OPS_BYTE, OPS_BYTE);
        case OT_Ew: return registerOrMemory(a, OPK_REGISTER, OPS_WORD, OPS_WORD);
        case OT_Ed: return registerOrMemory(a, OPK_REGISTER, OPS_DWORD, OPS_DWORD);
        case OT_Ev: return registerOrMemory(a, OPK_REGISTER, v, v);
        // Forms a memory operand and relabels it as an address; its size follows the address size,
        // not the operand size, and its id has number 0.
        case OT_M:
            if (!memoryOnly(a, c_.address16 ? OPS_WORD : OPS_DWORD))
                return false;
            a.kind = OPK_ADDRESS;
            a.id = OPK_ADDRESS << 8 | a.size << 4;
            return true;
        case OT_Mp: return memoryOnly(a, c_.operand16 ? OPS_FAR16 : OPS_FAR32);
        // Under a 16-bit operand size the pair is two words, coded as OPS_FAR16.
        case OT_Ma: return memoryOnly(a, c_.operand16 ? OPS_FAR16 : OPS_DWORD_PAIR);
        case OT_Ms: return memoryOnly(a, OPS_PSEUDO_DESCRIPTOR);
        case OT_Mq: return memoryOnly(a, OPS_QWORD);
        case OT_MwRv: return registerOrMemory(a, OPK_REGISTER, v, OPS_WORD);
        case OT_Mb: return memoryOnly(a, OPS_BYTE);
        case OT_Qq: return registerOrMemory(a, OPK_MMX, OPS_QWORD, OPS_QWORD);
        case OT_Qd: return registerOrMemory(a, OPK_MMX, OPS_QWORD, OPS_DWORD);
        case OT_Nq: return registerOnly(a, OPK_MMX, OPS_QWORD);
        case OT_ST0: setRegister(a, OPK_X87, OPS_TBYTE, 0); return true;
        case OT_STi: return registerOnly(a, OPK_X87, OPS_TBYTE);
        case OT_FMw: return memoryOnly(a, OPS_WORD);
        case OT_FMd: return memoryOnly(a, OPS_DWORD);
        case OT_FMq: return memoryOnly(a, OPS_QWORD);
        case OT_FMdr: return memoryOnly(a, OPS_DWORD);
        case OT_FMqr: return memoryOnly(a, OPS_QWORD);
        case OT_FMtr: return memoryOnly(a, OPS_TBYTE);
        case OT_FMtb: return memoryOnly(a, OPS_TBYTE);
        case OT_FMe: return memoryOnly(a, OPS_FPU_STATE);
        case OT_Vx: setRegister(a, OPK_XMM, OPS_XMMWORD, reg); return true;
        case OT_XMM0: setRegister(a, OPK_XMM, OPS_XMMWORD, 0); return true;
        case OT_Wx: return registerOrMemory(a, OPK_XMM, OPS_XMMWORD, OPS_XMMWORD);
        case OT_Ww: return registerOrMemory(a, OPK_XMM, OPS_XMMWORD, OPS_WORD);
        case OT_Wd: return registerOrMemory(a, OPK_XMM, OPS_XMMWORD, OPS_DWORD);
        case OT_Wq: return registerOrMemory(a, OPK_XMM, OPS_XMMWORD, OPS_QWORD);
        // These take their address straight from the instruction bytes, without ModRM, through
        // absoluteOffset.
        case OT_Ob: absoluteOffset(a, OPS_BYTE, p); return true;
        case OT_Ov: absoluteOffset(a, v, p); return true;
        case OT_Ib:
            setValue(a, OPK_IMMEDIATE, OPS_BYTE, static_cast<int32_t>(p[0]));
            p += 1;
            return true;
        case OT_Ibs:
            // The byte is sign-extended and sized to the operand size: 0xFF gives -1 as a word or
            // dword.
            setValue(a, OPK_IMMEDIATE, v, signed8(p[0]));
            p += 1;
            return true;
        case OT_Iw:
            // Zero-extended, unlike the relative and displacement forms.
            setValue(a, OPK_IMMEDIATE, OPS_WORD, static_cast<int32_t>(le::load16(p)));
            p += 2;
            return true;
        case OT_Iz:
            if (c_.operand16) {
                setValue(a, OPK_IMMEDIATE, OPS_WORD, static_cast<int32_t>(le::load16(p)));
                p += 2;
            } else {
                setValue(a, OPK_IMMEDIATE, OPS_DWORD, static_cast<int32_t>(le::load32(p)));
                p += 4;
            }
            return true;
        case OT_Iws: {
            // Only the low half of value is written; the record keeps its high half.
            const int32_t high = a.value & ~0xFFFF;
            setValue(a, OPK_SIGNED_IMMEDIATE16, OPS_WORD, high | static_cast<int32_t>(le::load16(p)));
            p += 2;
            return true;
        }
        case OT_One: setValue(a, OPK_IMMEDIATE, OPS_BYTE, 1); return true;
        case OT_Jb:
            // Relative targets hold only the signed distance; no instruction address is added
            // here.
            setValue(a, OPK_RELATIVE, OPS_BYTE, signed8(p[0]));
            p += 1;
            return true;
        case OT_Jz:
            if (c_.operand16) {
                setValue(a, OPK_RELATIVE, OPS_WORD, signed16(le::load16(p)));
                p += 2;
            } else {
                setValue(a, OPK_RELATIVE, OPS_DWORD, static_cast<int32_t>(le::load32(p)));
                p += 4;
            }
            return true;
        // The offset comes first in the bytes, then the 16-bit selector, which is parked in
        // displacementKind.
        case OT_Ap:
            if (c_.operand16) {
                setValue(a, OPK_FAR_POINTER, OPS_FAR16, static_cast<int32_t>(le::load16(p)));
                p += 2;
            } else {
                setValue(a, OPK_FAR_POINTER, OPS_FAR32, static_cast<int32_t>(le::load32(p)));
                p += 4;
            }
            a.displacementKind = le::load16(p); // the selector
            p += 2;
            return true;
        // String operands take no bytes: their addresses are implied by the segment and index
        // registers.
        case OT_Xb: stringOperand(a, OPK_STRING_SOURCE, OPS_BYTE); return true;
        case OT_Xv: stringOperand(a, OPK_STRING_SOURCE, v); return true;
        case OT_Yb: stringOperand(a, OPK_STRING_DESTINATION, OPS_BYTE); return true;
        case OT_Yv: stringOperand(a, OPK_STRING_DESTINATION, v); return true;
        case OT_AX: setRegister(a, OPK_REGISTER, OPS_WORD, 0); return true;
        case OT_DX: setRegister(a, OPK_REGISTER, OPS_WORD, 2); return true;
        case OT_EAX: setRegister(a, OPK_REGISTER, OPS_DWORD, 0); return true;
        case OT_ECX: setRegister(a, OPK_REGISTER, OPS_DWORD, 1); return true;
        default: break;
        }
        // The offset from the first code of each range is the register number, so OT_AL gives 0
        // and OT_BH gives 7.
        if (type >= OT_AL && type <= OT_BH) {
            setRegister(a, OPK_REGISTER, OPS_BYTE, type - OT_AL);
        } else if (type >= OT_eAX && type <= OT_eDI) {
            setRegister(a, OPK_REGISTER, v, type - OT_eAX);
        } else if (type >= OT_ES && type <= OT_GS) {
            setRegister(a, OPK_SEGMENT, OPS_WORD, type - OT_ES);
        } else {
            a = Disasm_Argument{}; // codes without an operand are accepted
        }
        return true;
    }

private:
    // Fails unless the instruction has a register form, from ModRM mod 3 or a register-pair byte;
    // the register number is modrmRm.
    bool registerOnly(Disasm_Argument& a, uint32_t kind, uint32_t size) const
    {
        if (!c_.registerForm)
            return false;
        setRegister(a, kind, size, d_.modrmRm);
        return true;
    }

    // Copies the address that the ModRM step decoded, so it needs that step to have run;
    // memoryForm is only set there. The segment is the default one for the base register; a
    // segment override stays on the instruction.
    bool memoryOnly(Disasm_Argument& a, uint32_t size) const
    {
        if (!c_.memoryForm)
            return false;
        a = Disasm_Argument{};
        a.kind = OPK_MEMORY;
        a.size = size;
        a.id = OPK_MEMORY << 8 | size << 4;
        a.addressSize32 = d_.addressingForm == AF_MEMORY16 ? 0 : 1;
        a.segment = d_.defaultSegment;
        a.base = d_.base;
        a.index = d_.index;
        a.scale = d_.scale;
        a.displacementKind = d_.displacementKind;
        a.value = d_.displacement;
        return true;
    }

    // The two sizes can differ: OT_Ww gives a whole XMM register in register form but a word in
    // memory.
    bool registerOrMemory(Disasm_Argument& a, uint32_t kind, uint32_t registerSize, uint32_t memorySize) const
    {
        if (c_.registerForm) {
            setRegister(a, kind, registerSize, d_.modrmRm);
            return true;
        }
        return memoryOnly(a, memorySize);
    }

    // The offset is zero-extended and its width follows the address size: 2 bytes under 16-bit
    // addressing, 4 otherwise; the default segment is DS.
    void absoluteOffset(Disasm_Argument& a, uint32_t size, const uint8_t*& p) const
    {
        a = Disasm_Argument{};
        a.kind = OPK_MEMORY;
        a.size = size;
        a.id = OPK_MEMORY << 8 | size << 4;
        a.segment = REG_DS;
        if (c_.address16) {
            a.addressSize32 = 0;
            a.displacementKind = DISP_16;
            a.value = static_cast<int32_t>(le::load16(p));
            p += 2;
        } else {
            a.addressSize32 = 1;
            a.displacementKind = DISP_32;
            a.value = static_cast<int32_t>(le::load32(p));
            p += 4;
        }
    }

    // The source is DS with SI or ESI, the destination ES with DI or EDI, found as the next
    // register id after SI or ESI; the id's low nibble records 32-bit addressing.
    void stringOperand(Disasm_Argument& a, uint32_t kind, uint32_t size) const
    {
        const bool address32 = !c_.address16;
        a = Disasm_Argument{};
        a.kind = kind;
        a.size = size;
        a.id = kind << 8 | size << 4 | (address32 ? 1 : 0);
        a.addressSize32 = address32 ? 1 : 0;
        const bool source = kind == OPK_STRING_SOURCE;
        a.segment = source ? REG_DS : REG_ES;
        a.base = (address32 ? REG_ESI : REG_SI) + (source ? 0 : 1);
    }

    const DecodedInstruction& d_;
    const OperandContext& c_;
};

// Indexed by the rm field under 16-bit addressing: rm 0 gives BX+SI, rm 3 BP+DI, rm 6 BP alone and
// rm 4 to 7 have no index (0). Decode handles mod 0 with rm 6 before consulting these.
constexpr uint32_t kBase16[8] = {REG_BX, REG_BX, REG_BP, REG_BP, REG_SI, REG_DI, REG_BP, REG_BX};
constexpr uint32_t kIndex16[8] = {REG_SI, REG_DI, REG_SI, REG_DI, 0, 0, 0, 0};

} // namespace

// The ModRM fields are not reset here: they are written only when the instruction has a ModRM or
// register-pair byte, so otherwise they keep their previous values.
const uint8_t* DecodedInstruction::Decode(const uint8_t* p)
{
    // Reset each call because the prefix loop sets only the prefixes it meets.
    segmentOverride = 0;
    operandSizePrefix = 0;
    addressSizePrefix = 0;
    lockPrefix = 0;
    lockable = 0;
    repeatPrefix = 0;
    mandatoryPrefix = 0;
    start = p;

    // The prefix fields keep what was decoded; the result always covers one byte.
    auto invalid = [this]() {
        mnemonic = MN_INVALID;
        accessFlags = 0;
        tableFlags = 0;
        operands[0] = operands[1] = operands[2] = Disasm_Argument{};
        length = 1;
        return start + 1;
    };

    // Prefixes: the last one of each group wins.
    const OpcodeEntry* e = &kOpcodeTable[*p];
    // Each prefix byte has a table entry flagged OF_PREFIX with its group code in target; a later
    // prefix of a group overwrites an earlier one, and segment codes map onto REG_ES upward in
    // register id order.
    for (uint32_t count = 0; e->flags & OF_PREFIX; e = &kOpcodeTable[*p]) {
        const uint32_t code = e->target;
        if (code <= PFX_GS) {
            segmentOverride = REG_ES + code;
        } else if (code == PFX_OPERAND_SIZE) {
            operandSizePrefix = 1;
        } else if (code == PFX_ADDRESS_SIZE) {
            addressSizePrefix = 1;
        } else if (code == PFX_LOCK) {
            lockPrefix = 1;
        } else {
            repeatPrefix = static_cast<uint8_t>(code);
        }
        ++p;
        // Nineteen prefixes in a row still decode; the twentieth returns invalid with opcode just
        // past it.
        if (++count == kMaxPrefixes) {
            opcode = p;
            return invalid();
        }
    }
    // opcode marks the first byte after the prefixes; the remaining bytes are read through p.
    opcode = p++;

    // Each flag picks the entry at target plus an offset, tested in a fixed order on the entry
    // reached so far, so one path can chain several selectors. The first stage runs only when the
    // entry reached after the prefixes carries one of its flags.
    if (e->flags & kSelectorFlags) {
        if (e->flags & kFirstStageFlags) {
            // An F3 prefix here selects the second entry and is consumed, so it no longer counts
            // as a repeat prefix.
            if (e->flags & OF_F3_PAIR) {
                uint32_t entry = 0;
                if (repeatPrefix == PFX_REP) {
                    entry = 1;
                    repeatPrefix = 0;
                }
                e = &kOpcodeTable[e->target + entry];
            }
            if (e->flags & OF_ESCAPE)
                e = &kOpcodeTable[e->target + *p++];
            if (e->flags & (OF_INTEL | OF_AMD))
                e = &kOpcodeTable[e->target + (vendor != 0 ? 1 : 0)];
            if (e->flags & OF_ESCAPE3)
                e = &kOpcodeTable[e->target + *p++];
            // Entry 0 is no prefix, 1 is F3, 2 is 66 and 3 is F2; F3 and F2 win over 66 and are
            // cleared from repeatPrefix, while a 66 stays set in operandSizePrefix.
            if (e->flags & OF_MANDATORY_PREFIX) {
                uint32_t entry = 0;
                if (repeatPrefix == PFX_REP) {
                    entry = 1;
                    mandatoryPrefix = 0xF3;
                    repeatPrefix = 0;
                } else if (repeatPrefix == PFX_REPNE) {
                    entry = 3;
                    mandatoryPrefix = 0xF2;
                    repeatPrefix = 0;
                } else if (operandSizePrefix) {
                    entry = 2;
                    mandatoryPrefix = 0x66;
                }
                e = &kOpcodeTable[e->target + entry];
            }
        }
        // Only peeks at the ModRM reg field; the ModRM byte itself is consumed later.
        if (e->flags & OF_GROUP_REG)
            e = &kOpcodeTable[e->target + ((*p >> 3) & 7)];
        if (e->flags & kSecondStageFlags) {
            if (e->flags & OF_FORM_PAIR)
                e = &kOpcodeTable[e->target + (*p >= 0xC0 ? 0 : 1)];
            if (e->flags & OF_LOW3_CONSUMED)
                e = &kOpcodeTable[e->target + (*p++ & 7)];
            if (e->flags & OF_OPSIZE_PAIR)
                e = &kOpcodeTable[e->target + (operandSizePrefix == mode ? 0 : 1)];
            if (e->flags & OF_ADDRSIZE_PAIR)
                e = &kOpcodeTable[e->target + (addressSizePrefix == mode ? 0 : 1)];
            if (e->flags & OF_X87_ESCAPE) {
                const uint32_t modrm = *p;
                // p[-1] is the last byte consumed before the ModRM byte. With 0xD9 there and ModRM
                // 0xE8 (reg 5, register form) the index is (1*8+5)*2+1 = 27.
                e = &kX87Table[((p[-1] & 7u) * 8 + ((modrm >> 3) & 7)) * 2 + (modrm >= 0xC0 ? 1 : 0)];
            }
            if (e->flags & OF_GROUP_RM)
                e = &kOpcodeTable[e->target + (*p & 7)];
        }
        // A path that ends on a selector (vendor marks aside) has no leaf.
        if (e->flags & (kSelectorFlags & ~(OF_INTEL | OF_AMD)))
            return invalid();
    }
    // A leaf whose mnemonic is MN_INVALID marks an undefined encoding.
    if (e->target == MN_INVALID)
        return invalid();

    const uint32_t flags = e->flags;
    OperandContext context{operandSizePrefix == mode, addressSizePrefix == mode, false, false};

    if (flags & OF_MODRM) {
        const uint32_t modrm = *p++;
        const uint32_t mod = modrm >> 6;
        const uint32_t rm = modrm & 7;
        modrmReg = static_cast<uint8_t>((modrm >> 3) & 7);
        // Cleared so a register form, or a memory form without base, index or displacement, leaves
        // them empty.
        base = 0;
        index = 0;
        scale = 0;
        displacementKind = DISP_NONE;
        displacement = 0;
        // In register form lockable stays 0 from the reset above.
        if (mod == 3) {
            addressingForm = AF_REGISTER;
            modrmRm = static_cast<uint8_t>(rm);
            defaultSegment = REG_DS;
            context.registerForm = true;
        } else {
            context.memoryForm = true;
            lockable = static_cast<uint8_t>((flags & OF_LOCKABLE) ? 1 : 0);
            if (context.address16) {
                addressingForm = AF_MEMORY16;
                // mod 0 with rm 6 is a direct address: no base or index, only the sign-extended
                // 16-bit displacement. mod 1 with rm 2 and byte 0xFC gives BP+SI-4.
                if (mod == 0 && rm == 6) {
                    displacement = signed16(le::load16(p));
                    displacementKind = DISP_16;
                    p += 2;
                } else {
                    base = kBase16[rm];
                    index = kIndex16[rm];
                    if (mod == 1) {
                        displacement = signed8(*p++);
                        displacementKind = DISP_16;
                    } else if (mod == 2) {
                        displacement = signed16(le::load16(p));
                        displacementKind = DISP_16;
                        p += 2;
                    }
                }
            } else {
                addressingForm = AF_MEMORY32;
                // mod 2 always takes a 32-bit displacement; mod 0 with rm 5 is a direct address
                // with no base.
                bool displacement32 = mod == 2;
                if (mod == 0 && rm == 5) {
                    displacement32 = true;
                } else if (rm == 4) {
                    const uint32_t sib = *p++;
                    const uint32_t indexField = (sib >> 3) & 7;
                    const uint32_t baseField = sib & 7;
                    // Index field 4 means no index, and scale then stays 0; scale keeps the raw
                    // two-bit field, 0 to 3.
                    if (indexField != 4) {
                        index = REG_EAX + indexField;
                        scale = static_cast<uint8_t>(sib >> 6);
                    }
                    // With mod 0, SIB base 5 means no base and a 32-bit displacement.
                    if (baseField == 5 && mod == 0) {
                        displacement32 = true;
                    } else {
                        base = REG_EAX + baseField;
                    }
                } else {
                    base = REG_EAX + rm;
                }
                if (displacement32) {
                    displacement = static_cast<int32_t>(le::load32(p));
                    displacementKind = DISP_32;
                    p += 4;
                } else if (mod == 1) {
                    displacement = signed8(*p++);
                    displacementKind = DISP_32;
                }
            }
            // SS when the base is EBP, ESP or BP, so [EBP-8] and 16-bit rm 2 use SS while [EBX]
            // and a direct address use DS.
            defaultSegment = (base == REG_EBP || base == REG_ESP || base == REG_BP) ? REG_SS : REG_DS;
        }
    } else if (flags & OF_REGISTER_PAIR) {
        // The byte is read as reg and rm without a mod field; the addressing fields keep their
        // previous values.
        const uint32_t pair = *p++;
        modrmReg = static_cast<uint8_t>((pair >> 3) & 7);
        modrmRm = static_cast<uint8_t>(pair & 7);
        context.registerForm = true;
    }

    uint32_t access = 0;
    // Memory access counts for instructions without ModRM (implied addresses) or with a ModRM
    // memory form, never for a register form. ACC_REGISTER_ADDRESS is set only for ModRM addresses
    // with a base or index.
    if ((flags & (OF_READS | OF_WRITES)) && (!(flags & OF_MODRM) || context.memoryForm)) {
        access = ACC_MEMORY;
        if (flags & OF_WRITES)
            access |= ACC_WRITE;
        if ((flags & OF_MODRM) && (base != 0 || index != 0))
            access |= ACC_REGISTER_ADDRESS;
    }
    if (flags & OF_STRING)
        access |= ACC_STRING;
    if (flags & OF_CONDITIONAL)
        access |= ACC_CONDITIONAL;
    if (flags & OF_TRANSFER)
        access |= ACC_TRANSFER;

    // Runs after the displacement is consumed, so p points at the immediates, and they are read in
    // operand order.
    const OperandDecoder operandDecoder(*this, context);
    uint32_t n = 0;
    // Stops at the first OT_NONE or after three operands; one operand that cannot be formed makes
    // the whole instruction invalid.
    for (; n < 3 && e->operandTypes[n] != OT_NONE; ++n) {
        if (!operandDecoder.decode(e->operandTypes[n], operands[n], p))
            return invalid();
    }
    // Each unused operand is cleared by itself: a loop over them becomes a
    // string store, whose start-up costs more than the stores.
    switch (n) {
    case 0: operands[0] = Disasm_Argument{}; [[fallthrough]];
    case 1: operands[1] = Disasm_Argument{}; [[fallthrough]];
    case 2: operands[2] = Disasm_Argument{}; break;
    default: break;
    }

    mnemonic = e->target;
    accessFlags = access;
    tableFlags = flags;
    // Counts every byte from the first prefix: an opcode, a ModRM with mod 1 and one displacement
    // byte give 3.
    length = static_cast<uint32_t>(p - start) & 0xFF;
    return p;
}
