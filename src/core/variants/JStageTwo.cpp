/*
 * Decodes the run-encoded second stage in place, then walks the decoded instructions. Their 32-bit
 * register loads of immediates give the encrypted block's address and length, and an XOR into
 * memory gives its key.
 */
#include "variants/JStageTwo.h"

#include "emu/DecodedInstruction.h"

namespace {

bool IsDwordRegister(const Disasm_Argument& a)
{
    return a.kind == OPK_REGISTER && a.size == OPS_DWORD;
}

bool IsDwordRegisterLoad(const DecodedInstruction& d)
{
    return d.mnemonic == MN_MOV && IsDwordRegister(d.operands[0]) && d.operands[1].kind == OPK_IMMEDIATE &&
           d.operands[1].size == OPS_DWORD;
}

} // namespace

uint32_t DecodeRuns(uint8_t* buffer, uint32_t n, uint8_t runKey, uint32_t* decodedLength)
{
    uint32_t expected = 0;
    uint32_t position = 0;
    uint32_t out = 0;
    uint32_t runs = 0;
    // position + 1 < n keeps both header bytes in the buffer. With key 0x5A, the bytes 5A 5B give
    // counter 0 and length 1.
    while (position + 1 < n) {
        const uint32_t counter = buffer[position] ^ runKey;
        // expected starts at 0, so the first counter may be 0 or 1; a first counter of 2 ends
        // decoding at once.
        if (counter == expected + 1)
            expected = counter;
        else if (counter != expected)
            break;
        const uint32_t length = buffer[position + 1] ^ runKey;
        if (length > kMaxRunLength)
            break;
        // A run cut off by the end of the buffer is not decoded.
        if (length > n - position - 2)
            break;
        // An empty run still advances position by 2 but is not counted.
        if (length != 0) {
            ++runs;
            // out never passes position, so the copy moves bytes forwards only.
            for (uint32_t i = 0; i < length; ++i)
                buffer[out + i] = buffer[position + 2 + i] ^ runKey;
            out += length;
        }
        position += length + 2;
    }
    *decodedLength = out;
    return runs;
}

bool ScanStageTwo(const uint8_t* code, uint32_t length, uint32_t maxInstructions, uint32_t sectionStartVa,
                  StageTwoFacts& facts)
{
    facts = StageTwoFacts();
    uint32_t lastImmediate = 0;
    uint32_t lastRegister = 0;
    DecodedInstruction d;
    uint32_t offset = 0;
    for (uint32_t count = 0; count < maxInstructions && offset < length; ++count) {
        d.Decode(code + offset);
        if (d.length > kMaxInstructionLength)
            return false;
        // Until the block is named, every load outside the reach becomes the candidate length and
        // key register; after that, every load does.
        if (IsDwordRegisterLoad(d)) {
            const uint32_t immediate = uint32_t(d.operands[1].value);
            // Subtracting only after the >= test keeps the difference from wrapping.
            const bool inReach = immediate >= sectionStartVa && immediate - sectionStartVa <= kEncryptedVaReach;
            // The length is the immediate of the load just before, or 0 when none came first.
            if (facts.encryptedVa == 0 && facts.encryptedLength == 0 && inReach) {
                facts.encryptedVa = immediate;
                facts.encryptedLength = lastImmediate;
            } else {
                lastImmediate = immediate;
                lastRegister = d.operands[0].id;
            }
        } else if (d.mnemonic == MN_XOR && d.operands[0].kind == OPK_MEMORY && IsDwordRegister(d.operands[1]) &&
                   d.operands[1].id == lastRegister) {
            // Only an XOR from the register of the latest other load sets the key and ends the
            // walk; without one the key stays 0.
            facts.xorKey = lastImmediate;
            break;
        }
        offset += d.length;
    }
    return true;
}
