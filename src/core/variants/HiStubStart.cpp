#include "variants/HiStubStart.h"

#include "variants/InstructionWindow.h"

namespace {
constexpr uint32_t kChainWindow = 0x400;
constexpr uint32_t kLowestTarget = 0x100; // at or below: inside the headers
constexpr uint32_t kFarTarget = 0x10000;  // above: the stub lies elsewhere
constexpr uint32_t kBytesLeft = 16;
} // namespace

uint32_t findStubStart(const uint8_t* entryCode, uint32_t entryCodeSize, uint32_t entryRva)
{
    if (entryCode == nullptr)
        return 0;
    DecodedInstruction in;
    uint32_t target = 0;
    uint32_t position = 0;
    // Every position of the walk lies below kChainWindow, so a walk still
    // going after that many instructions has met a position twice: its jumps
    // form a cycle (EB FE at the entry point is the shortest) and it would
    // never end. Such a chain leads to no stub.
    for (uint32_t steps = 0; position < kChainWindow; ++steps) {
        if (steps == kChainWindow)
            return 0;
        // Written without the subtraction so that a tiny entry code cannot wrap.
        if (uint64_t(position) + kBytesLeft >= entryCodeSize)
            return 0;
        const uint32_t length = decodeWindowed(in, entryCode, entryCodeSize, position);
        if (length > kMaxInstructionLength)
            return 0;
        if (!isJump(in.mnemonic)) {
            position += length;
            continue;
        }
        target = entryRva + position + length + static_cast<uint32_t>(in.operands[0].value);
        if (target <= kLowestTarget)
            return 0;
        if (target > kFarTarget)
            break;
        position = target - entryRva; // a backward target wraps and ends the walk
    }
    return target;
}
