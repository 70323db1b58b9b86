#pragma once

#include <cstdint>

// One element of the decoder's opcode tables. In a leaf, target is the
// mnemonic id; in a selector entry it is the index of the sub-table in the
// table pool; in a prefix entry it is the prefix code.
struct OpcodeEntry {
    uint32_t target;
    uint32_t flags;
    uint8_t operandTypes[3]; // first, second, third operand; 0 ends the list
};

// Bits of OpcodeEntry::flags.
enum OpcodeFlag : uint32_t {
    OF_MODRM = 0x00000001,         // leaf: a ModRM byte follows
    OF_PREFIX = 0x00000002,        // prefix byte, target is the prefix code
    OF_GROUP_REG = 0x00000004,     // select 1 of 8 by ModRM.reg (not consumed)
    OF_OPSIZE_PAIR = 0x00000008,   // select 1 of 2: 16-bit, 32-bit operand size
    OF_ADDRSIZE_PAIR = 0x00000010, // select 1 of 2: 16-bit, 32-bit address size
    OF_ESCAPE = 0x00000020,        // consume the next byte, select 1 of 256
    OF_MARK_40 = 0x00000040,       // carried into tableFlags only (ARPL)
    OF_REGISTER_PAIR = 0x00000080, // leaf: a register-only ModRM-style byte follows
    OF_MARK_100 = 0x00000100,      // carried into tableFlags only
    OF_X87_ESCAPE = 0x00000200,    // select from the x87 table
    OF_GROUP_RM = 0x00000400,      // select 1 of 8 by ModRM.rm (not consumed)
    OF_STRING = 0x00000800,
    OF_READS = 0x00001000,
    OF_WRITES = 0x00002000,
    OF_CONDITIONAL = 0x00004000,
    OF_TRANSFER = 0x00008000,
    OF_MANDATORY_PREFIX = 0x00010000, // select 1 of 4: none, F3, 66, F2
    OF_LOW3_CONSUMED = 0x00020000,    // consume the next byte, select 1 of 8 by its low 3 bits
    OF_FORM_PAIR = 0x00040000,        // select 1 of 2: register form, memory form
    OF_INTEL = 0x00080000,            // selector: vendor pair; leaf: Intel-only
    OF_AMD = 0x00100000,              // selector: vendor pair; leaf: AMD-only
    OF_F3_PAIR = 0x00200000,          // select 1 of 2: entry 1 after F3 (consumed)
    OF_ESCAPE3 = 0x00400000,          // three-byte escape: consume, select 1 of 256
    OF_LOCKABLE = 0x00800000,
};

constexpr uint32_t kSelectorFlags = OF_GROUP_REG | OF_OPSIZE_PAIR | OF_ADDRSIZE_PAIR | OF_ESCAPE | OF_X87_ESCAPE |
                                    OF_GROUP_RM | OF_MANDATORY_PREFIX | OF_LOW3_CONSUMED | OF_FORM_PAIR | OF_INTEL |
                                    OF_AMD | OF_F3_PAIR | OF_ESCAPE3;
constexpr uint32_t kFirstStageFlags = OF_ESCAPE | OF_MANDATORY_PREFIX | OF_INTEL | OF_AMD | OF_F3_PAIR | OF_ESCAPE3;
constexpr uint32_t kSecondStageFlags =
    OF_OPSIZE_PAIR | OF_ADDRSIZE_PAIR | OF_X87_ESCAPE | OF_GROUP_RM | OF_LOW3_CONSUMED | OF_FORM_PAIR;

// Prefix codes (target of prefix entries).
enum PrefixCode : uint32_t {
    PFX_ES = 0,
    PFX_CS = 1,
    PFX_SS = 2,
    PFX_DS = 3,
    PFX_FS = 4,
    PFX_GS = 5,
    PFX_OPERAND_SIZE = 6,
    PFX_ADDRESS_SIZE = 7,
    PFX_LOCK = 8,
    PFX_REPNE = 9,
    PFX_REP = 10,
};

// Operand-type codes (OpcodeEntry::operandTypes), in Intel operand notation.
enum OperandType : uint8_t {
    OT_NONE = 0,
    OT_Gb = 1,
    OT_Gw = 2,
    OT_Rd = 3,
    OT_Gd = 4,
    OT_Gv = 5,
    OT_Sw = 6,
    OT_Pq = 7,
    OT_Cd = 8,
    OT_Dd = 9,
    OT_Td = 10,
    OT_Eb = 11,
    OT_Ew = 12,
    OT_Ed = 13,
    OT_Ev = 14,
    OT_M = 15,
    OT_Mp = 16,
    OT_Ma = 17,
    OT_Ms = 18,
    OT_Mq = 19,
    OT_MwRv = 20,
    OT_Mb = 21,
    OT_Qq = 22,
    OT_Qd = 23,
    OT_Nq = 24,
    OT_ST0 = 25,
    OT_STi = 26,
    OT_FMw = 27,  // x87 integer word
    OT_FMd = 28,  // x87 integer dword
    OT_FMq = 29,  // x87 integer qword
    OT_FMdr = 30, // x87 real dword
    OT_FMqr = 31, // x87 real qword
    OT_FMtr = 32, // x87 real 80-bit
    OT_FMtb = 33, // x87 packed BCD
    OT_FMe = 34,  // x87 environment or state image
    OT_Vx = 35,
    OT_XMM0 = 36,
    OT_Wx = 37,
    OT_Ww = 38,
    OT_Wd = 39,
    OT_Wq = 40,
    OT_Ob = 41,
    OT_Ov = 42,
    OT_Ib = 43,
    OT_Ibs = 44,
    OT_Iw = 45,
    OT_Iz = 46,
    OT_Iws = 47,
    OT_One = 48,
    OT_Jb = 49,
    OT_Jz = 50,
    OT_Ap = 51,
    OT_Xb = 52,
    OT_Xv = 53,
    OT_Yb = 54,
    OT_Yv = 55,
    OT_AL = 56,
    OT_CL = 57,
    OT_DL = 58,
    OT_BL = 59,
    OT_AH = 60,
    OT_CH = 61,
    OT_DH = 62,
    OT_BH = 63,
    OT_AX = 64,
    OT_eAX = 65,
    OT_eCX = 66,
    OT_eDX = 67,
    OT_eBX = 68,
    OT_eSP = 69,
    OT_eBP = 70,
    OT_eSI = 71,
    OT_eDI = 72,
    OT_DX = 73,
    OT_EAX = 74,
    OT_ECX = 75,
    OT_ES = 76,
    OT_CS = 77,
    OT_SS = 78,
    OT_DS = 79,
    OT_FS = 80,
    OT_GS = 81,
    OT_LAST = 81, // codes above produce nothing
};
