#pragma once

#include <cstdint>

#include "emu/Mnemonic.h"

// The longest instruction the scans accept, as long as x86 allows one;
// anything longer is not decodable.
constexpr uint32_t kMaxInstructionLength = 16;

// Operand kinds (Disasm_Argument::kind).
enum OperandKind : uint32_t {
    OPK_NONE = 0,
    OPK_REGISTER = 1,
    OPK_SEGMENT = 2,
    OPK_MMX = 3,
    OPK_CONTROL = 4,
    OPK_DEBUG = 5,
    OPK_TEST = 6,
    OPK_X87 = 7,
    OPK_MEMORY = 8,
    OPK_IMMEDIATE = 9,
    OPK_RELATIVE = 10,
    OPK_FAR_POINTER = 11,
    OPK_STRING_SOURCE = 12,
    OPK_STRING_DESTINATION = 13,
    OPK_ADDRESS = 14,
    OPK_XMM = 15,
    OPK_SIGNED_IMMEDIATE16 = 16,
};

// Operand size codes (Disasm_Argument::size).
enum OperandSize : uint32_t {
    OPS_BYTE = 0,
    OPS_WORD = 1,
    OPS_DWORD = 2,
    OPS_FAR16 = 3, // 16:16 far pointer or word pair
    OPS_FAR32 = 4, // 16:32 far pointer
    OPS_PSEUDO_DESCRIPTOR = 5,
    OPS_DWORD_PAIR = 6,
    OPS_QWORD = 7,
    OPS_TBYTE = 8,
    OPS_FPU_STATE = 9,
    OPS_NONE = 10,
    OPS_XMMWORD = 11,
};

// Register ids (kind << 8 | size << 4 | number). FLAGS, IP, EFLAGS and EIP
// are never produced by the decoder; the emulator uses them internally.
enum RegisterId : uint32_t {
    REG_AL = 0x100,
    REG_CL,
    REG_DL,
    REG_BL,
    REG_AH,
    REG_CH,
    REG_DH,
    REG_BH,
    REG_AX = 0x110,
    REG_CX,
    REG_DX,
    REG_BX,
    REG_SP,
    REG_BP,
    REG_SI,
    REG_DI,
    REG_FLAGS,
    REG_IP,
    REG_EAX = 0x120,
    REG_ECX,
    REG_EDX,
    REG_EBX,
    REG_ESP,
    REG_EBP,
    REG_ESI,
    REG_EDI,
    REG_EFLAGS,
    REG_EIP,
    REG_ES = 0x210,
    REG_CS,
    REG_SS,
    REG_DS,
    REG_FS,
    REG_GS,
};

// Displacement kinds.
enum DisplacementKind : uint32_t {
    DISP_NONE = 0,
    DISP_16 = 0x910, // decoded under 16-bit addressing
    DISP_32 = 0x920, // decoded under 32-bit addressing
};

// Addressing forms (DecodedInstruction::addressingForm).
enum AddressingForm : uint8_t {
    AF_REGISTER = 0,
    AF_MEMORY16 = 1,
    AF_MEMORY32 = 2,
};

// Bits of DecodedInstruction::accessFlags.
enum AccessFlag : uint32_t {
    ACC_MEMORY = 0x01,           // touches memory
    ACC_WRITE = 0x02,            // writes memory
    ACC_REGISTER_ADDRESS = 0x04, // the memory address uses a base or index register
    ACC_STRING = 0x08,
    ACC_CONDITIONAL = 0x10,
    ACC_TRANSFER = 0x20,
};

// One decoded operand; a plain record copied by value.
struct Disasm_Argument {
    uint32_t id = 0;   // kind << 8 | size << 4 | number
    uint32_t kind = 0; // OperandKind
    uint32_t size = OPS_NONE;
    uint32_t addressSize32 = 0;
    uint32_t segment = 0;
    uint32_t base = 0;
    uint32_t index = 0;
    uint8_t scale = 0;
    uint32_t displacementKind = 0; // far pointers: the 16-bit selector in the low half
    int32_t value = 0;
};

// Settings and result of the table-driven IA-32 decoder. Set mode and vendor,
// then call Decode once per instruction; each call overwrites the result.
struct DecodedInstruction {
    uint32_t mode = 1;   // 1: 32-bit default operand and address size, 0: 16-bit
    uint32_t vendor = 0; // 0 Intel, 1 AMD
    uint32_t segmentOverride = 0;
    uint8_t operandSizePrefix = 0;
    uint8_t addressSizePrefix = 0;
    uint8_t lockPrefix = 0;
    uint8_t lockable = 0;
    uint8_t repeatPrefix = 0; // 9 after F2, 10 after F3
    uint8_t mandatoryPrefix = 0;
    uint32_t mnemonic = MN_INVALID;
    uint32_t accessFlags = 0;
    Disasm_Argument operands[3];
    const uint8_t* start = nullptr;
    const uint8_t* opcode = nullptr;
    uint32_t length = 0;
    uint8_t modrmReg = 0;
    uint8_t addressingForm = 0;
    uint8_t modrmRm = 0;
    uint32_t base = 0;
    uint32_t index = 0;
    uint32_t displacementKind = 0;
    uint32_t defaultSegment = 0;
    uint8_t scale = 0;
    int32_t displacement = 0;
    uint32_t tableFlags = 0;

    // Decodes the instruction at p and returns the address just past it
    // (p + 1 for invalid input, with mnemonic 0 and length 1). Reads at most
    // as many bytes as the instruction has; the caller guarantees they are
    // readable (callers hand in a 32-byte buffer).
    const uint8_t* Decode(const uint8_t* p);
};
