// Control transfers: branch targets, jumps, loops, calls and returns.

#include "emu/EmuFlags.h"
#include "emu/MicroEmulator.h"

using namespace emustatus;
using namespace emuflags;

namespace {

bool IsFarPointer(const Disasm_Argument& operand)
{
    return operand.kind == OPK_FAR_POINTER ||
           (operand.kind == OPK_MEMORY && (operand.size == OPS_FAR16 || operand.size == OPS_FAR32));
}

} // namespace

uint32_t MicroEmulator::BranchTarget()
{
    const Disasm_Argument& target = current.operands[0];
    if (current.mnemonic == MN_RET)
        return ReadDword(esp);
    if (target.kind == OPK_RELATIVE)
        return eip + current.length + uint32_t(target.value);
    if (current.mnemonic == MN_CALL) {
        if (IsFarPointer(target))
            return 0;
        if (target.kind == OPK_REGISTER || target.kind == OPK_MEMORY)
            return ReadOperand(target);
    }
    return kNone;
}

uint32_t MicroEmulator::Branch()
{
    const uint32_t target = BranchTarget();
    // The target could not be read: the access violation stays, as on the
    // processor, so that a caller may map the memory and resume, rather
    // than a "target outside the regions" that would end the run.
    if (stepFault_)
        return kNone;
    // Without an attached image no target is an import thunk.
    if (attachedImage && !IsKnownNonThunk(target)) {
        std::wstring name;
        if (ResolveImport(target, &name))
            return CallApi(name);
        RememberNonThunk(target);
    }
    // The current region is the usual answer (as FindCodeRegion gives it).
    uint32_t r = currentRegion;
    if (r >= regions.size() || target < regions[r].base || target - regions[r].base >= regions[r].size)
        r = FindCodeRegion(target);
    if (r == kNone) {
        Fail(kOutOfRegion);
        return kNone;
    }
    currentRegion = r;
    eip = target;
    eipOffset = target - regions[r].base;
    return target;
}

void MicroEmulator::ExecuteConditionalJump(uint32_t cc)
{
    if (ConditionHolds(eflags, cc))
        Branch();
    else
        Advance();
}

void MicroEmulator::ExecuteJumpIfCountZero()
{
    const uint32_t count = current.mnemonic == MN_JCXZ ? (ecx & 0xFFFF) : ecx;
    if (count == 0)
        Branch();
    else
        Advance();
}

void MicroEmulator::ExecuteLoop()
{
    const uint32_t before = ecx;
    ecx -= 1;
    bool taken = ecx != 0;
    if (current.mnemonic == MN_LOOPNZ)
        taken = taken && !(eflags & ZF);
    else if (current.mnemonic == MN_LOOPZ)
        taken = taken && (eflags & ZF);
    if (!taken) {
        Advance();
        return;
    }
    Branch();
    if (stepFault_)
        ecx = before;
}

void MicroEmulator::ExecuteCall()
{
    const uint32_t returnAddress = eip + current.length;
    const uint32_t result = Branch();
    if (result == 0 || result == kNone)
        return;
    PushDword(returnAddress);
    StackFault();
}

void MicroEmulator::ExecuteReturn()
{
    const uint32_t result = Branch();
    if (result == 0 || result == kNone)
        return;
    esp += 4;
    const uint32_t n = current.operands[0].kind == OPK_IMMEDIATE ? (uint32_t(current.operands[0].value) & 0xFFFF) : 0;
    if (n != 0)
        esp += (n + 3) & ~3u;
}
