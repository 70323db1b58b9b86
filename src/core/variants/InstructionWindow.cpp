/*
 * Decodes from a zeroed 32-byte copy, so the decoder never reads past the range.
 */
#include "variants/InstructionWindow.h"

#include <cstring>

uint32_t decodeWindowed(DecodedInstruction& out, const uint8_t* bytes, size_t size, size_t offset)
{
    constexpr size_t kWindow = 32;
    uint8_t window[kWindow] = {};
    // An offset at or past size decodes an all-zero window.
    if (offset < size) {
        const size_t available = size - offset;
        std::memcpy(window, bytes + offset, available < kWindow ? available : kWindow);
    }
    out.Decode(window);
    return out.length;
}
