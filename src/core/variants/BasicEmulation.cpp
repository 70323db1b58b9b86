// The basic handler's decryption: the infector's own entry stub runs in the
// micro-emulator over a scratch copy of the code section, and the hook
// watches it for the call into the decrypted code and for the optional
// outer key.

#include "variants/MorbaneVariantBasic.h"

#include <algorithm>
#include <cstring>

#include "emu/DecodedInstruction.h"
#include "emu/MicroEmulator.h"
#include "pe/PeImage.h"

namespace {

constexpr uint32_t kLargeCompare = 0x800;
constexpr uint32_t kFirstInstructionWindow = 32;
// Single steps allowed after the run before giving up on reaching the CALL.
constexpr int kMaxSingleSteps = 31;
// The scratch copy is read and written by the emulated code.
constexpr uint8_t kReadWrite = 0x0C;

} // namespace

uint32_t MorbaneVariantBasic::decryptCode(uint32_t copyLength, uint32_t* codeVa)
{
    const uint32_t start = image->rvaToOffset(static_cast<int32_t>(baseOfCode()));
    if (start == PeImage::kNone)
        return 0;
    if (inputStream->seek(start, streams::SeekSet) == streams::kInvalidPosition)
        return 0;
    streams::BufferedFile* copy = scratch();
    if (!copy || copy->seek(0, streams::SeekSet) == streams::kInvalidPosition)
        return 0;
    if (!inputStream->copyTo(copy, copyLength))
        return 0;

    const uint32_t va = emulateStub(copyLength);
    if (codeVa)
        *codeVa = va;
    if (va == 0)
        return 0;

    uint8_t first[kFirstInstructionWindow] = {};
    const int32_t got = tempStream->readAt(first, sizeof first, 0);
    if (got == 0 || got < 0)
        return 0;
    DecodedInstruction instruction;
    instruction.mode = 1;
    instruction.vendor = 0;
    instruction.Decode(first);
    if (instruction.length > kMaxInstructionLength)
        return 0;
    return static_cast<uint32_t>(instruction.operands[1].value);
}

uint32_t MorbaneVariantBasic::emulateStub(uint32_t copyLength)
{
    if (!tempStream || copyLength == 0 || tempStream->size() < copyLength)
        return 0;

    MicroEmulator emulator;
    const uint32_t entryVa = imageBase() + entryPointRva();
    // The entry code is mapped at the entry point's own address.
    if (!emulator.LoadBuffer(entryCode.get(), entryCodeSize, emulationHook, entryVa, entryVa))
        return 0;
    if (!emulator.AddRegion(tempStream.get(), copyLength, imageBase() + baseOfCode(), false, kReadWrite))
        return 0;

    if (!emulator.Run(this, 0, 0))
        return 0;
    // The hook stops at the outer loop's compare once the key is known:
    // step over the compare and its jump, which skips the rest of the loop.
    if (emulator.current.mnemonic == MN_CMP) {
        if (!emulator.Skip(2) || !emulator.Run(this, 0, 0))
            return 0;
    }
    for (int steps = 0; watchInstruction(emulator); ++steps) {
        if (steps == kMaxSingleSteps || !emulator.Run(this, 1, 0))
            return 0;
    }
    return emulator.Register32(emulator.current.operands[0]);
}

bool MorbaneVariantBasic::emulationHook(MicroEmulator* emulator, void* user)
{
    return static_cast<MorbaneVariantBasic*>(user)->watchInstruction(*emulator);
}

bool MorbaneVariantBasic::watchInstruction(MicroEmulator& emulator)
{
    const DecodedInstruction& in = emulator.current;
    if (in.mnemonic == MN_CALL)
        return false;

    if (in.mnemonic == MN_CMP) {
        const uint32_t a = emulator.Register32(in.operands[0]);
        const uint32_t b = emulator.Register32(in.operands[1]);
        if (std::min(a, b) >= kLargeCompare) {
            largeCompareSeen = true;
            if (outerKey != 0)
                return false;
        }
        return true;
    }

    if (!largeCompareSeen) {
        trackingLoad = false;
        return true;
    }

    // After the loop's first compare: a load of the block word into a
    // register followed by an XOR of that register with the key register.
    if (!trackingLoad) {
        if (in.mnemonic == MN_MOV && outerKey == 0 && in.operands[0].kind == OPK_REGISTER &&
            in.operands[1].kind == OPK_MEMORY) {
            trackingLoad = true;
            trackedRegister = emulator.NormalizeRegisterId(in.operands[0].id);
        }
    } else if (in.mnemonic == MN_XOR && outerKey == 0 &&
               emulator.NormalizeRegisterId(in.operands[0].id) == trackedRegister) {
        outerKey = emulator.Register32(in.operands[1]);
        trackingLoad = false;
        trackedRegister = kNoRegister;
    }
    return true;
}
