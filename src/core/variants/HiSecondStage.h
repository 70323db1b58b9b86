#pragma once
// The start of a decrypted H/I region: its first instruction carries the
// record key, and an instruction among its first 0x40 bytes takes the record
// area's address as a LEA operand.

#include <cstdint>

struct HiSecondStage {
    uint32_t innerKey = 0;
    uint32_t codeVa = 0;
};

// Reads the key and the record address from the first size bytes of the
// decrypted region (the caller reads up to 80). False when an instruction
// cannot be decoded, no address strictly between codeStart and codeEnd is
// found, or the key is 0.
bool readSecondStage(const uint8_t* code, uint32_t size, uint32_t codeStart, uint32_t codeEnd, HiSecondStage& out);
