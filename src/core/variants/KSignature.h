#pragma once
// The entry stub signature of generation K: nine instruction forms, each by
// mnemonic and the kinds of its first two operands, that all occur within
// the stub's first 48 bytes, the first instruction being a register load of
// an immediate (the record key).

#include <cstdint>

#include "emu/DecodedInstruction.h"

struct KForm {
    uint32_t mnemonic;
    uint32_t firstKind;
    uint32_t secondKind;
};

constexpr KForm kKSignature[] = {
    //  mnemonic  operand 1      operand 2
    {MN_MOV, OPK_REGISTER, OPK_IMMEDIATE}, // the key load, also the first instruction
    {MN_MOV, OPK_REGISTER, OPK_REGISTER},  {MN_NOP, OPK_NONE, OPK_NONE},         {MN_LEA, OPK_REGISTER, OPK_ADDRESS},
    {MN_XCHG, OPK_REGISTER, OPK_MEMORY},   {MN_XOR, OPK_REGISTER, OPK_REGISTER}, {MN_ADD, OPK_REGISTER, OPK_IMMEDIATE},
    {MN_CMP, OPK_REGISTER, OPK_IMMEDIATE}, {MN_JL, OPK_RELATIVE, OPK_NONE},
};

constexpr uint32_t kKSignatureForms = sizeof kKSignature / sizeof kKSignature[0];
constexpr uint32_t kKSignatureBytes = 0x30;

// Whether the instruction is the signature's first form.
bool isKKeyLoad(const DecodedInstruction& in);

struct KSignatureScan {
    bool matched = false;         // all nine forms seen, the first instruction a key load
    uint32_t codeVaCandidate = 0; // last LEA address strictly inside (codeStart, codeEnd), or 0
};

// Scans the instructions that start in the first 48 bytes of code (size
// bytes readable).
KSignatureScan scanKSignature(const uint8_t* code, uint32_t size, uint64_t codeStart, uint64_t codeEnd);
