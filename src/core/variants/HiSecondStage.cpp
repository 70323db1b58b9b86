/*
 * Decodes the start of a decrypted H/I region: the first instruction's second operand is taken as
 * the inner key, and the instructions that follow, up to offset 0x40, are searched for an address
 * operand lying inside the code range.
 */
#include "variants/HiSecondStage.h"

#include "variants/InstructionWindow.h"

namespace {
constexpr uint32_t kAddressSearch = 0x40;
} // namespace

bool readSecondStage(const uint8_t* code, uint32_t size, uint32_t codeStart, uint32_t codeEnd, HiSecondStage& out)
{
    if (code == nullptr || size == 0)
        return false;
    DecodedInstruction in;
    uint32_t offset = decodeWindowed(in, code, size, 0);
    if (offset > kMaxInstructionLength)
        return false;
    const uint32_t innerKey = static_cast<uint32_t>(in.operands[1].value);
    uint32_t codeVa = 0;
    while (offset < kAddressSearch) {
        const uint32_t length = decodeWindowed(in, code, size, offset);
        if (length > kMaxInstructionLength)
            return false;
        const uint32_t v = static_cast<uint32_t>(in.operands[1].value);
        // Both ends are exclusive, so an address equal to codeStart is passed over.
        if (in.operands[1].kind == OPK_ADDRESS && v != 0 && v > codeStart && v < codeEnd) {
            codeVa = v;
            break;
        }
        offset += length;
    }
    if (codeVa == 0 || innerKey == 0)
        return false;
    out.innerKey = innerKey;
    out.codeVa = codeVa;
    return true;
}
