#pragma once
// The start of an H/I decryption stub, found by following the jump chain at
// the entry point without running it.

#include <cstdint>

// Walks the entry code from its first byte: jumps are followed as if taken
// while they stay within the first 0x400 bytes, other instructions are
// stepped over. Returns the RVA of the last jump target met (the stub), or
// 0 when there is none, a target lies at or below RVA 0x100, the jumps
// form a cycle, or the walk runs out of entry code or meets an undecodable
// instruction.
uint32_t findStubStart(const uint8_t* entryCode, uint32_t entryCodeSize, uint32_t entryRva);
