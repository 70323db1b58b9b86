/*
 * Reads an H/I decryption stub statically in two passes. locateLoop decodes the stub's bytes from
 * memory: first it finds a dword memory operand with an immediate, whose id marks the working
 * operand, then each MOV of a value inside the code range. For each such MOV, lookAhead reads
 * 128-byte windows from the file and follows jumps to the loop. parseLoop then walks from that
 * file offset, collecting memory-with-immediate operations into a HiLoop until a register CMP
 * gives the bound.
 */
#include "variants/HiLoopScan.h"

#include "variants/InstructionWindow.h"

namespace {

constexpr uint32_t kWindowBytes = 128;   // read per window
// Decoding stops at 0x70 so that an instruction starting in the window has its full 16 bytes
// inside the 128 read.
constexpr uint32_t kDecodedBytes = 0x70; // instructions must start below this in a window
constexpr uint32_t kLookAheadWindows = 4;
constexpr uint32_t kLookAheadInstructions = 32;
constexpr uint32_t kParseLimit = 0x5000;
constexpr uint32_t kJumpsInARow = 10;
constexpr uint32_t kBytesLeft = 16;

bool isDwordMemoryWithImmediate(const DecodedInstruction& in)
{
    return in.operands[0].kind == OPK_MEMORY && in.operands[0].size == OPS_DWORD &&
           in.operands[1].kind == OPK_IMMEDIATE;
}

bool readWindow(streams::InputStream& file, uint8_t (&window)[kWindowBytes], uint32_t offset)
{
    return file.readAt(window, kWindowBytes, offset) == static_cast<int32_t>(kWindowBytes);
}

enum class LookAhead { Found, NotFound, ReadFailed };

// From file offset c (just after the MOV that loads the region's address),
// through at most four windows joined by jumps, to the first operation on
// the working operand.
LookAhead lookAhead(streams::InputStream& file, uint64_t fileSize, uint32_t c, uint32_t workingId, uint32_t& loopOffset)
{
    DecodedInstruction in;
    uint8_t window[kWindowBytes];
    for (uint32_t w = 0; w < kLookAheadWindows; ++w) {
        if (c > fileSize)
            return LookAhead::NotFound;
        // A window that cannot be read whole aborts the entire search in locateLoop, not just this
        // candidate.
        if (!readWindow(file, window, c))
            return LookAhead::ReadFailed;
        bool jumped = false;
        uint32_t offset = 0;
        for (uint32_t n = 0; n < kLookAheadInstructions && offset < kDecodedBytes; ++n) {
            const uint32_t length = decodeWindowed(in, window, kWindowBytes, offset);
            if (length > kMaxInstructionLength)
                return LookAhead::NotFound;
            if (isJump(in.mnemonic)) {
                // The target is relative to the jump's end: with c 0x400, offset 0x10, length 2
                // and displacement 0x20, the next window starts at 0x432; a negative displacement
                // wraps backward.
                c = c + offset + length + static_cast<uint32_t>(in.operands[0].value);
                jumped = true;
                break;
            }
            // loopOffset is the start of this window, not of the matching instruction, so
            // parseLoop decodes the window again from its first byte.
            if (in.operands[0].id == workingId && isDwordMemoryWithImmediate(in)) {
                loopOffset = c;
                return LookAhead::Found;
            }
            if (in.mnemonic == MN_CALL)
                return LookAhead::NotFound;
            offset += length;
        }
        // Only a jump carries the search into the next window; at most four are read.
        if (!jumped)
            return LookAhead::NotFound;
    }
    return LookAhead::NotFound;
}

} // namespace

bool locateLoop(const uint8_t* stubCode, uint32_t stubCodeSize, uint32_t stubOffset, uint32_t codeStart,
                uint32_t codeEnd, streams::InputStream& file, uint64_t fileSize, HiLoopLocation& out)
{
    if (stubCode == nullptr)
        return false;
    DecodedInstruction in;
    bool haveWorking = false;
    uint32_t workingId = 0;
    uint32_t position = 0;
    // The last 16 bytes are never a decode start, so each decode has a full instruction's bytes
    // available.
    while (uint64_t(position) + kBytesLeft < stubCodeSize) {
        const uint32_t length = decodeWindowed(in, stubCode, stubCodeSize, position);
        if (length > kMaxInstructionLength)
            return false;
        if (!haveWorking) {
            if (isDwordMemoryWithImmediate(in)) {
                workingId = in.operands[0].id;
                haveWorking = true;
            }
        } else if (in.mnemonic == MN_MOV) {
            const uint32_t v = static_cast<uint32_t>(in.operands[1].value);
            if (v >= codeStart && v < codeEnd) {
                // c is the file offset just past the MOV; the c > stubOffset test rejects a sum
                // that wrapped past 32 bits.
                const uint32_t c = stubOffset + position + length;
                uint32_t loopOffset = 0;
                const LookAhead result =
                    c > stubOffset ? lookAhead(file, fileSize, c, workingId, loopOffset) : LookAhead::NotFound;
                if (result == LookAhead::ReadFailed)
                    return false;
                if (result == LookAhead::Found) {
                    out.loopOffset = loopOffset;
                    out.regionVa = v;
                    return true;
                }
            }
        }
        position += length;
    }
    return false;
}

bool parseLoop(streams::InputStream& file, uint64_t fileSize, uint32_t loopOffset, uint32_t codeSpan, HiLoop& loop)
{
    uint8_t window[kWindowBytes];
    if (!readWindow(file, window, loopOffset))
        return false;
    loop.clear();
    DecodedInstruction in;
    uint32_t windowStart = loopOffset;
    uint32_t offset = 0;
    uint32_t walked = 0;
    uint32_t jumpsInARow = 0;
    while (walked < kParseLimit && !loop.full()) {
        if (offset >= kDecodedBytes)
            return false;
        const uint32_t length = decodeWindowed(in, window, kWindowBytes, offset);
        if (length > kMaxInstructionLength)
            return false;
        walked += length;
        // Jumps before the first operation are stepped over as if not taken; inside the body each
        // is followed by reading a new window at its target. Ten in a row end the parse, which
        // bounds a chain of jumps that loops.
        if (in.mnemonic == MN_JMP) {
            if (++jumpsInARow == kJumpsInARow)
                break;
            if (loop.operationCount == 0) { // not yet inside the body
                offset += length;
                continue;
            }
            const uint32_t target = windowStart + offset + length + static_cast<uint32_t>(in.operands[0].value);
            if (target > fileSize || !readWindow(file, window, target))
                return false;
            windowStart = target;
            offset = 0;
            continue;
        }
        jumpsInARow = 0;
        // A conditional jump or CALL ends the parse before any bound is set, so the result is
        // false.
        if (isJump(in.mnemonic) || in.mnemonic == MN_CALL)
            break;
        if (in.operands[0].kind == OPK_MEMORY && in.operands[1].kind == OPK_IMMEDIATE) {
            loop.append(in.mnemonic, static_cast<uint32_t>(in.operands[1].value));
        } else if (in.mnemonic == MN_CMP && in.operands[0].kind == OPK_REGISTER &&
                   in.operands[1].kind == OPK_IMMEDIATE) {
            loop.wordCount = static_cast<uint32_t>(in.operands[1].value);
            break;
        }
        offset += length;
    }
    return loop.operationCount > 0 && loop.wordCount != 0 && loop.wordCount < codeSpan;
}
