// Stack handlers. The emulated stack always moves in 4-byte slots, whatever
// the operand size. An access violation during a stack operation becomes
// kStackOverflow, and a faulting stack instruction leaves ESP unchanged.

#include "emu/EmuFlags.h"
#include "emu/MicroEmulator.h"

using namespace emustatus;

void MicroEmulator::StackFault()
{
    if (stepFault_ && status == kAccessViolation)
        SetStatus(kStackOverflow);
}

bool MicroEmulator::PushDword(uint32_t value)
{
    if (!StoreData(esp - 4, 4, value))
        return false;
    esp -= 4;
    return true;
}

bool MicroEmulator::PopDword(uint32_t& value)
{
    value = ReadDword(esp);
    if (stepFault_)
        return false;
    esp += 4;
    return true;
}

void MicroEmulator::ExecutePush()
{
    // For ESP this is its value before the instruction.
    const uint32_t value = Read(current.operands[0]);
    if (!stepFault_)
        PushDword(value);
    StackFault();
}

void MicroEmulator::ExecutePop()
{
    const Disasm_Argument& target = current.operands[0];
    const uint32_t value = ReadDword(esp);
    if (!stepFault_) {
        // As the processor does: ESP is incremented before a memory
        // destination's address is computed, and POP ESP loads the value.
        const uint32_t before = esp;
        esp += 4;
        Write(target, value);
        if (stepFault_)
            esp = before;
    }
    StackFault();
}

void MicroEmulator::ExecutePushFlags()
{
    PushDword(current.mnemonic == MN_PUSHF ? (eflags & 0xFFFF) : eflags);
    StackFault();
}

void MicroEmulator::ExecutePopFlags()
{
    uint32_t value = 0;
    if (PopDword(value))
        eflags = current.mnemonic == MN_POPF ? ((eflags & 0xFFFF0000u) | (value & 0xFFFF)) : value;
    StackFault();
}

void MicroEmulator::ExecutePushAll()
{
    // EAX first, the value of ESP before the instruction in its place.
    const bool words = current.mnemonic == MN_PUSHA;
    const uint32_t values[8] = {eax, ecx, edx, ebx, esp, ebp, esi, edi};
    const uint32_t top = esp;
    for (uint32_t i = 0; i < 8 && !stepFault_; ++i)
        PushDword(words ? (values[i] & 0xFFFF) : values[i]);
    if (stepFault_)
        esp = top;
    StackFault();
}

void MicroEmulator::ExecutePopAll()
{
    uint32_t values[8] = {};
    for (uint32_t i = 0; i < 8 && !stepFault_; ++i)
        values[i] = ReadDword(esp + 4 * i);
    if (!stepFault_) {
        // From EDI down to EAX; the stored ESP is skipped.
        uint32_t* const targets[8] = {&edi, &esi, &ebp, nullptr, &ebx, &edx, &ecx, &eax};
        const uint32_t mask = current.mnemonic == MN_POPA ? 0xFFFFu : 0xFFFFFFFFu;
        for (uint32_t i = 0; i < 8; ++i) {
            if (targets[i])
                *targets[i] = (*targets[i] & ~mask) | (values[i] & mask);
        }
        esp += 32;
    }
    StackFault();
}

void MicroEmulator::ExecuteLeave()
{
    const uint32_t value = ReadDword(ebp);
    if (stepFault_)
        return;
    esp = ebp + 4;
    ebp = value;
}
