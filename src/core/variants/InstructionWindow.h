#pragma once
// Decoding one instruction out of a byte range without reading past it: the
// decoder may look at up to 32 bytes, so it works on a zero-padded copy.

#include <cstddef>
#include <cstdint>

#include "emu/DecodedInstruction.h"

// Decodes the instruction at bytes + offset of a range of size bytes into
// out (mode 1, vendor 0 set by the caller) and returns its length. Bytes
// beyond the range read as zero.
uint32_t decodeWindowed(DecodedInstruction& out, const uint8_t* bytes, size_t size, size_t offset);

// A conditional jump or JMP (ids JA to JZ).
inline bool isJump(uint32_t mnemonic)
{
    return mnemonic >= MN_JA && mnemonic <= MN_JZ;
}
