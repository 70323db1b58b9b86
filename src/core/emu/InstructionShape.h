#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "emu/DecodedInstruction.h"

// A test on the first two operands of a decoded instruction.
using OperandPredicate = std::function<bool(Disasm_Argument, Disasm_Argument)>;

// A general register loaded or combined with an immediate of 0x10000 or more
// (the stored value read as unsigned, so sign-extended -1 qualifies).
bool IsRegisterImmediateAbove16Bits(Disasm_Argument first, Disasm_Argument second);

// Two general registers, of any size.
bool IsRegisterRegister(Disasm_Argument first, Disasm_Argument second);

// Number of instructions among the first 100 of code whose first two operands
// pass predicate; 0 when the buffer cannot supply 100 instructions that each
// start at least 17 bytes before its end, or one is longer than 16 bytes.
uint32_t CountMatchingInstructions(const uint8_t* code, size_t codeSize, const OperandPredicate& predicate);
