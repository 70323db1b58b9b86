/*
 * Classifies one decoded instruction by its mnemonic and its operands' kinds and sizes.
 * DetectionShapeOf tries the shapes in a fixed order, returns the first that fits, or -1 when none
 * does.
 */
#include "variants/JShapes.h"

namespace {

bool IsRegisterOfSize(const Disasm_Argument& a, uint32_t size)
{
    return a.kind == OPK_REGISTER && a.size == size;
}

bool IsDwordMemory(const Disasm_Argument& a)
{
    return a.kind == OPK_MEMORY && a.size == OPS_DWORD;
}

bool IsFarForwardTransfer(const DecodedInstruction& d, uint32_t eip, uint32_t halfSection)
{
    if (!(IsJumpMnemonic(d.mnemonic) || d.mnemonic == MN_CALL) || d.operands[0].kind != OPK_RELATIVE)
        return false;
    // The target wraps in 32 bits, so a backward jump's negative displacement gives a target below
    // eip and fails. For example, eip 0x1000, length 5 and value 0x3000 give 0x4005, 0x3005 past
    // eip: shape 0 when halfSection is below 0x3005.
    const uint32_t target = eip + d.length + uint32_t(d.operands[0].value);
    return target > eip && target - eip > halfSection;
}

} // namespace

bool IsJumpMnemonic(uint32_t mnemonic)
{
    return mnemonic >= MN_JA && mnemonic <= MN_JZ;
}

bool IsRegisterCall(const DecodedInstruction& d)
{
    return d.mnemonic == MN_CALL && d.operands[0].kind == OPK_REGISTER;
}

bool IsDwordMemoryPush(const DecodedInstruction& d)
{
    return d.mnemonic == MN_PUSH && IsDwordMemory(d.operands[0]);
}

bool IsDwordMemoryPop(const DecodedInstruction& d)
{
    return d.mnemonic == MN_POP && IsDwordMemory(d.operands[0]);
}

int32_t DetectionShapeOf(const DecodedInstruction& d, uint32_t eip, uint32_t halfSection)
{
    const Disasm_Argument& first = d.operands[0];
    const Disasm_Argument& second = d.operands[1];
    // The far-transfer test runs first, so such a jump or call is shape 0 whatever else it
    // matches.
    if (IsFarForwardTransfer(d, eip, halfSection))
        return 0;
    if (d.mnemonic == MN_MOV && IsRegisterOfSize(first, OPS_BYTE) && second.kind == OPK_MEMORY)
        return 1;
    if (d.mnemonic == MN_XOR && IsRegisterOfSize(first, OPS_BYTE) && IsRegisterOfSize(second, OPS_BYTE))
        return 2;
    if (d.mnemonic == MN_MOV && first.kind == OPK_MEMORY && IsRegisterOfSize(second, OPS_BYTE))
        return 3;
    if (IsRegisterCall(d))
        return 4;
    // Shape 5 needs both the register and the immediate to be word-sized.
    if ((d.mnemonic == MN_MOV || d.mnemonic == MN_XOR) && IsRegisterOfSize(first, OPS_WORD) &&
        second.kind == OPK_IMMEDIATE && second.size == OPS_WORD)
        return 5;
    return -1;
}
