#pragma once
// The instruction shapes by which the J generation's entry code is
// recognised and its data record found, as tests on one decoded instruction.

#include <cstdint>

#include "emu/DecodedInstruction.h"

// Number of detection shapes, and the shape that counts CALLs through a
// register (it has to be seen twice).
constexpr uint32_t kDetectionShapes = 6;
constexpr uint32_t kRegisterCallShape = 4;

// Which detection shape d (at address eip) has, or -1:
//   0 a relative Jcc, JMP, JCXZ, JECXZ or CALL whose target lies more than
//     halfSection bytes after eip
//   1 MOV byte register, memory        2 XOR byte register, byte register
//   3 MOV memory, byte register        4 CALL general register
//   5 MOV or XOR word register, word immediate
int32_t DetectionShapeOf(const DecodedInstruction& d, uint32_t eip, uint32_t halfSection);

bool IsRegisterCall(const DecodedInstruction& d);
bool IsDwordMemoryPush(const DecodedInstruction& d);
bool IsDwordMemoryPop(const DecodedInstruction& d);
// Jcc, JCXZ, JECXZ or JMP (the mnemonic ids from JA to JZ).
bool IsJumpMnemonic(uint32_t mnemonic);
