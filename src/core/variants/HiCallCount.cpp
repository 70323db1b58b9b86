/*
 * Counts CALL instructions in a bounded linear decode of entry code, advancing by each decoded
 * length; an instruction longer than kMaxInstructionLength stops the count early.
 */
#include "variants/HiCallCount.h"

#include "variants/InstructionWindow.h"

uint32_t countCalls(const uint8_t* code, uint32_t size)
{
    constexpr uint32_t kInstructions = 100;
    if (code == nullptr)
        return 0;
    DecodedInstruction in;
    uint32_t calls = 0;
    uint32_t position = 0;
    for (uint32_t n = 0; n < kInstructions && position < size; ++n) {
        const uint32_t length = decodeWindowed(in, code, size, position);
        if (length > kMaxInstructionLength)
            break;
        if (in.mnemonic == MN_CALL)
            ++calls;
        position += length;
    }
    return calls;
}
