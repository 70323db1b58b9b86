/*
 * Counts how many of the first 100 instructions decoded from a buffer have first two operands that
 * pass a caller's test, decoding each one from a zero-padded copy. The two tests offered pick a
 * register with a wide immediate and a register pair.
 */
#include "emu/InstructionShape.h"

#include <cstring>

namespace {
constexpr uint32_t kInstructionsCounted = 100;
constexpr size_t kMinimumBytesLeft = 17;
constexpr size_t kDecodeWindow = 32;
} // namespace

bool IsRegisterImmediateAbove16Bits(Disasm_Argument first, Disasm_Argument second)
{
    return first.kind == OPK_REGISTER && second.kind == OPK_IMMEDIATE && static_cast<uint32_t>(second.value) >= 0x10000;
}

bool IsRegisterRegister(Disasm_Argument first, Disasm_Argument second)
{
    return first.kind == OPK_REGISTER && second.kind == OPK_REGISTER;
}

uint32_t CountMatchingInstructions(const uint8_t* code, size_t codeSize, const OperandPredicate& predicate)
{
    if (code == nullptr || !predicate)
        return 0;
    DecodedInstruction instruction;
    instruction.mode = 1;
    instruction.vendor = 0;
    uint32_t count = 0;
    size_t offset = 0;
    for (uint32_t n = 0; n < kInstructionsCounted; ++n) {
        // Checked before each decode: with 100 bytes, offsets up to 83 are decoded, and an offset
        // of 84 ends the count at 0.
        if (codeSize < kMinimumBytesLeft || offset > codeSize - kMinimumBytesLeft)
            return 0;
        // The decoder may read up to 32 bytes (a run of prefixes): decode from
        // a copy so that nothing past the buffer is read.
        uint8_t window[kDecodeWindow] = {};
        const size_t available = codeSize - offset;
        std::memcpy(window, code + offset, available < kDecodeWindow ? available : kDecodeWindow);
        instruction.Decode(window);
        // A single over-long instruction voids the whole count.
        if (instruction.length > kMaxInstructionLength)
            return 0;
        if (predicate(instruction.operands[0], instruction.operands[1]))
            ++count;
        offset += instruction.length;
    }
    return count;
}
