#pragma once
// The run-encoded second stage of the J generation, and what its decoded
// code tells about the encrypted block.
//
// Encoding: a sequence of runs, each one counter byte, one length byte and
// that many data bytes, every byte XORed with a one-byte run key. Counters
// start at 0 or 1 and either repeat or grow by one; a length above 16 or a
// counter that skips a value ends the routine.

#include <cstdint>

#include "variants/InstructionWindow.h" // kMaxInstructionLength

// Longest run the decoder accepts.
constexpr uint32_t kMaxRunLength = 16;
// How far above the entry section's start the encrypted block may begin.
constexpr uint32_t kEncryptedVaReach = 0xC100;

// Decodes the runs of buffer[0, n) in place (the data bytes move to the
// front) and returns the number of runs with data; *decodedLength receives
// the bytes written. A run whose data would reach past n ends decoding.
uint32_t DecodeRuns(uint8_t* buffer, uint32_t n, uint8_t runKey, uint32_t* decodedLength);

struct StageTwoFacts {
    uint32_t encryptedVa = 0;
    uint32_t encryptedLength = 0;
    uint32_t xorKey = 0; // 0 when the code XORs the block with no loaded key
};

// Walks at most maxInstructions instructions of the decoded second stage
// (code[0, length); the caller keeps 32 readable bytes past every
// instruction start). The first 32-bit register load of an address in
// [sectionStartVa, sectionStartVa + kEncryptedVaReach] names the block, the
// load before it its length; an XOR into memory from the register of the
// last other load names the key. False when an instruction is longer than
// kMaxInstructionLength.
bool ScanStageTwo(const uint8_t* code, uint32_t length, uint32_t maxInstructions, uint32_t sectionStartVa,
                  StageTwoFacts& facts);
