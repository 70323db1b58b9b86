#pragma once
// Stop statuses of the micro-emulator (MicroEmulator::status). Most are NT
// status values, so callers can log them like any other status.

#include <cstdint>

namespace emustatus {

constexpr uint32_t kRunning = 0;
// The instruction pointer lies in no region, or nothing could be read there.
constexpr uint32_t kNoCode = 8;
// Memory access outside every region, to address 0, with FS or GS, or
// refused by the region; faultAddress holds the address.
constexpr uint32_t kAccessViolation = 0xC0000005;
// Access violation during a stack operation.
constexpr uint32_t kStackOverflow = 0xC00000FD;
// Unsupported mnemonic, operand kind or size, INT other than 3, or an
// instruction longer than 16 bytes.
constexpr uint32_t kIllegalInstruction = 0xC000001D;
// Branch target or instruction pointer outside the regions, or fewer than
// 17 bytes left in the region at the instruction pointer.
constexpr uint32_t kOutOfRegion = 0xC000008C;
constexpr uint32_t kDivideByZero = 0xC0000094;
constexpr uint32_t kDivideOverflow = 0xC0000095;
constexpr uint32_t kInvalidRegister = 0xC0000026;
// An allocation by an API stub failed.
constexpr uint32_t kAllocationFailed = 0xC0000025;

} // namespace emustatus
