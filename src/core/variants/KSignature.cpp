/*
 * Decodes the stub's first 48 bytes one instruction at a time, marking which signature forms occur
 * and noting the last address operand inside the code range. The scan matches only when every form
 * was seen.
 */
#include "variants/KSignature.h"

#include "variants/InstructionWindow.h"

bool isKKeyLoad(const DecodedInstruction& in)
{
    const KForm& form = kKSignature[0];
    return in.mnemonic == form.mnemonic && in.operands[0].kind == form.firstKind &&
           in.operands[1].kind == form.secondKind;
}

KSignatureScan scanKSignature(const uint8_t* code, uint32_t size, uint64_t codeStart, uint64_t codeEnd)
{
    KSignatureScan scan;
    if (code == nullptr)
        return scan;
    bool hit[kKSignatureForms] = {};
    DecodedInstruction in;
    uint32_t position = 0;
    // An instruction that starts before byte 48 may reach past it; bytes beyond size read as zero.
    while (position < kKSignatureBytes) {
        const uint32_t length = decodeWindowed(in, code, size, position);
        if (length > kMaxInstructionLength)
            break;
        // When the first instruction is not the key load, no form is marked, so matched ends
        // false.
        if (position == 0 && !isKKeyLoad(in))
            break;
        for (uint32_t i = 0; i < kKSignatureForms; ++i) {
            const KForm& form = kKSignature[i];
            // Each instruction marks at most one form, the first in table order that fits.
            if (in.mnemonic == form.mnemonic && in.operands[0].kind == form.firstKind &&
                in.operands[1].kind == form.secondKind) {
                hit[i] = true;
                break;
            }
        }
        const uint32_t v = static_cast<uint32_t>(in.operands[1].value);
        // Both bounds are strict, so an address equal to codeStart or codeEnd is not taken.
        if (in.operands[1].kind == OPK_ADDRESS && v != 0 && v > codeStart && v < codeEnd)
            scan.codeVaCandidate = v;
        position += length;
    }
    scan.matched = true;
    for (bool h : hit)
        scan.matched = scan.matched && h;
    return scan;
}
