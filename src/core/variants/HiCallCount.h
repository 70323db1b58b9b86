#pragma once
// The detection measure of generations H and I: their entry code is dense
// with CALL instructions.

#include <cstdint>

// Number of CALLs among the first 100 instructions decoded from the start of
// code, fewer when the bytes end (no instruction may start at or beyond
// size) or an instruction is longer than 16 bytes.
uint32_t countCalls(const uint8_t* code, uint32_t size);
