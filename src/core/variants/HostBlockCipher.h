#pragma once
// The two cipher layers over an infected file's host block.
//
// Host block, decrypted: +0 seed word of the word cipher, +4 unused,
// +8 the stored name (UTF-16LE), then the host program's bytes, then an
// unused word.

#include <cstdint>

// Removes the outer layer: the byte at file offset o is XORed with byte
// (o mod 4) of outerKey (little-endian). The block lies at fileOffset; its
// last few bytes (within the unused tail) stay as they are.
void removeOuterLayer(uint8_t* block, uint32_t length, uint32_t fileOffset, uint32_t outerKey);

// Removes the word cipher: word 0 ^= hostKey gives the seed; every further
// whole word w becomes ROR32(w ^ seed, seed mod 32). False for a block of 8
// bytes or less.
bool removeWordCipher(uint8_t* block, uint32_t length, uint32_t hostKey);
