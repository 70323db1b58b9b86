// Operand access of the micro-emulator: the register file, immediates and
// memory operands.

#include "emu/EmuFlags.h"
#include "emu/MicroEmulator.h"

using namespace emustatus;

namespace {

// Three ranges make up the register file: byte registers AL to BH, word registers AX to IP, and
// dword registers EAX to EIP.
constexpr bool IsRegisterFileId(uint32_t id)
{
    return (id >= REG_AL && id <= REG_BH) || (id >= REG_AX && id <= REG_IP) || (id >= REG_EAX && id <= REG_EIP);
}

} // namespace

uint16_t MicroEmulator::NormalizeRegisterId(uint32_t id)
{
    // Valid ids come back unchanged; others set kInvalidRegister and return 0xFF, which callers
    // test for.
    if (IsRegisterFileId(id))
        return uint16_t(id);
    SetStatus(kInvalidRegister);
    return 0xFF;
}

uint32_t& MicroEmulator::Register32(const Disasm_Argument& operand)
{
    // An invalid id yields EAX so the caller still gets a reference; otherwise the low nibble is
    // the register number, whatever the size group.
    if (NormalizeRegisterId(operand.id) == 0xFF)
        return eax;
    return RegisterByNumber(operand.id & 0xF);
}

// Value of a register id, zero-extended; an id outside the register file
// reads EAX in the same size.
uint32_t MicroEmulator::ReadRegister(uint32_t id)
{
    if (!IsRegisterFileId(id)) {
        Fail(kInvalidRegister);
        id = REG_EAX;
    }
    // The low nibble numbers the register and the higher bits pick the size group. Byte numbers 4
    // to 7 are the high bytes of registers 0 to 3, so number 5 reads bits 8 to 15 of register 1.
    const uint32_t number = id & 0xF;
    switch (id & 0xFF0) {
    case REG_AL: return number < 4 ? RegisterByNumber(number) & 0xFF : (RegisterByNumber(number - 4) >> 8) & 0xFF;
    case REG_AX: return RegisterByNumber(number) & 0xFFFF;
    default: return RegisterByNumber(number);
    }
}

void MicroEmulator::WriteRegister(uint32_t id, uint32_t value)
{
    if (!IsRegisterFileId(id)) {
        Fail(kInvalidRegister);
        id = REG_EAX;
    }
    const uint32_t number = id & 0xF;
    switch (id & 0xFF0) {
    // Byte and word writes keep the other bits of the full register; only the dword group replaces
    // it.
    case REG_AL:
        if (number < 4) {
            uint32_t& r = RegisterByNumber(number);
            r = (r & ~0xFFu) | (value & 0xFF);
        } else {
            uint32_t& r = RegisterByNumber(number - 4);
            r = (r & ~0xFF00u) | ((value & 0xFF) << 8);
        }
        break;
    case REG_AX: {
        uint32_t& r = RegisterByNumber(number);
        r = (r & ~0xFFFFu) | (value & 0xFFFF);
        break;
    }
    default: RegisterByNumber(number) = value; break;
    }
}

// A base or index register of an address, always read in its 32-bit form.
uint32_t MicroEmulator::AddressRegister(uint32_t id)
{
    // An invalid id fails the step and contributes EAX's value.
    if (!IsRegisterFileId(id)) {
        Fail(kInvalidRegister);
        return eax;
    }
    return RegisterByNumber(id & 0xF);
}

uint32_t MicroEmulator::EffectiveAddress(const Disasm_Argument& operand)
{
    // The base and index fields are filled exactly when the address uses
    // registers.
    uint32_t address = uint32_t(operand.value);
    if (operand.base != 0)
        address += AddressRegister(operand.base);
    if (operand.index != 0)
        address += AddressRegister(operand.index) << (operand.scale & 3);
    return address;
}

uint32_t MicroEmulator::ReadOperand(const Disasm_Argument& operand)
{
    const uint32_t bytes = ByteCount(operand.size);
    switch (operand.kind) {
    case OPK_REGISTER:
        if (bytes == 0)
            break;
        return ReadRegister(operand.id);
    case OPK_IMMEDIATE:
    case OPK_RELATIVE:
    case OPK_STRING_SOURCE:
    case OPK_ADDRESS:
        if (bytes == 0)
            break;
        // Immediate-like kinds yield the operand's value cut to its width.
        return uint32_t(operand.value) & emuflags::WidthOfSize(operand.size).mask;
    case OPK_MEMORY: {
        // A non-flat segment is checked before the size, so every such memory operand fails there.
        if (!IsFlatSegment(current.segmentOverride))
            return ReadSegmentedOperand(operand);
        if (bytes == 0)
            break;
        uint32_t value = 0;
        LoadData(EffectiveAddress(operand), bytes, value);
        return value;
    }
    default: break;
    }
    // Reached by a zero-size operand or an unknown kind; the step fails and 0 is returned.
    Fail(kIllegalInstruction);
    return 0;
}

void MicroEmulator::WriteOperand(const Disasm_Argument& operand, uint32_t value)
{
    const uint32_t bytes = ByteCount(operand.size);
    switch (operand.kind) {
    case OPK_REGISTER:
        if (bytes != 0)
            WriteRegister(operand.id, value);
        return;
    case OPK_MEMORY: {
        if (!IsFlatSegment(current.segmentOverride)) {
            WriteSegmentedOperand(operand, value);
            return;
        }
        if (bytes == 0)
            return;
        StoreData(EffectiveAddress(operand), bytes, value);
        return;
    }
    // Only registers and memory are writable; any other kind fails as illegal.
    default: Fail(kIllegalInstruction); return;
    }
}

uint32_t MicroEmulator::ReadSegmentedOperand(const Disasm_Argument& operand)
{
    // Segmented memory is not emulated: the offset is recorded as the fault address and the step
    // fails as an access violation.
    faultAddress = EffectiveAddress(operand);
    Fail(kAccessViolation);
    return 0;
}

void MicroEmulator::WriteSegmentedOperand(const Disasm_Argument& operand, uint32_t value)
{
    // As for the read, the value is dropped and the step fails at the offset.
    faultAddress = EffectiveAddress(operand);
    Fail(kAccessViolation);
}
