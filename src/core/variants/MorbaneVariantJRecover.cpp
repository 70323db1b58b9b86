// Recovery of a J file's layout and key: the second stage that the first
// call through a register leads to, the encrypted block it names, and the
// record address that the decrypted block's code reveals.

#include <algorithm>
#include <vector>

#include "bytes/LittleEndian.h"
#include "emu/MicroEmulator.h"
#include "pe/PeImage.h"
#include "variants/JKeySchedule.h"
#include "variants/JLayoutTable.h"
#include "variants/JStageTwo.h"
#include "variants/MorbaneVariantJ.h"

namespace {

// decodeAt fails unless all 32 bytes can be read, even when the instruction there is shorter.
constexpr uint32_t kFetchWindow = 32;
// Instructions examined after a candidate address load for the run key.
constexpr uint32_t kRunKeyReach = 5;

// Decodes the instruction at address from emulated memory; false when the
// bytes cannot be read or the instruction is too long.
bool decodeAt(MicroEmulator& emulator, uint32_t address, DecodedInstruction& d)
{
    uint8_t bytes[kFetchWindow];
    if (emulator.AccessMemory(true, address, bytes, kFetchWindow) != kFetchWindow)
        return false;
    d.Decode(bytes);
    return d.length <= kMaxInstructionLength;
}

// This is the MOV of a byte immediate into a byte register that carries the run key; FindStageTwo
// takes its immediate as *runKey.
bool isByteRegisterLoad(const DecodedInstruction& d)
{
    return d.mnemonic == MN_MOV && d.operands[0].kind == OPK_REGISTER && d.operands[0].size == OPS_BYTE &&
           d.operands[1].kind == OPK_IMMEDIATE && d.operands[1].size == OPS_BYTE;
}

} // namespace

// Runs the entry code to the first call through a register and follows its target to the second
// stage, which gives the block's address, length and key. It then tries both decryption modes:
// each one lays the encrypted block over the scratch copy, decrypts it, and emulates it until
// CaptureStep sees the record address. The first mode that yields a layout wins.
bool MorbaneVariantJ::Recover()
{
    encryptedVa = 0;
    xorKey = 0;
    encryptedLength = 0;
    MicroEmulator emulator;
    // StopAtRegisterCall ends the run on the register call, so BranchTarget below reads that
    // call's target.
    if (!RunEntryCode(emulator, StopAtRegisterCall, kRecoveryBudget, false))
        return false;
    const uint32_t target = emulator.BranchTarget();
    if (target == MicroEmulator::kNone)
        return false;
    uint32_t codeAddress = 0;
    uint8_t runKey = 0;
    if (!FindStageTwo(emulator, target, &codeAddress, &runKey) || codeAddress == 0)
        return false;
    if (!ParseStageTwo(codeAddress, runKey))
        return false;
    // Rejects both the all-zero and the all-ones address or key.
    if (encryptedVa == 0 || encryptedVa == 0xFFFFFFFF || xorKey == 0 || xorKey == 0xFFFFFFFF)
        return false;
    // Mode 0 XORs each dword with the key alone; mode 1 also XORs in the dword's byte distance
    // from the block start.
    for (uint32_t mode = 0; mode < 2; ++mode) {
        if (!PrepareDecryptedCopy() || !DecryptInPlace(mode))
            return false;
        // Its return value is ignored; matchedLayout, which it resets to -1 first, tells whether
        // this mode produced a record address.
        CaptureLayout(emulator);
        if (matchedLayout >= 0) {
            // The emulated code wrote into the scratch copy as it ran; the
            // record and the host block are read from a fresh copy of the
            // file with only the block decrypted.
            uint32_t mapping = 0;
            // Clearing the flag makes PrepareEntrySection copy the section from the file again
            // instead of reusing the copy the emulation wrote into.
            sectionImagePrepared = false;
            return PrepareEntrySection(&mapping) && PrepareDecryptedCopy() && DecryptInPlace(mode);
        }
    }
    return false;
}

// Walks forward from target for MOV reg, imm whose immediate lies in an emulated region. The first
// such candidate followed, within kRunKeyReach instructions, by a byte-register load gives
// codeAddress (the immediate) and runKey (the loaded byte).
bool MorbaneVariantJ::FindStageTwo(MicroEmulator& emulator, uint32_t target, uint32_t* codeAddress, uint8_t* runKey)
{
    *codeAddress = 0;
    *runKey = 0;
    const uint32_t region = emulator.FindRegion(target);
    if (region == MicroEmulator::kNone)
        return false;
    const uint64_t regionSize = emulator.regions[region].size;

    // Loads of an address inside the emulated memory.
    std::vector<uint32_t> candidates;
    DecodedInstruction d;
    for (uint32_t u = 0; u < entryCodeSize; u += d.length) {
        // The scan is bounded both by entryCodeSize bytes and by the size of the region holding
        // target.
        if (regionSize <= uint64_t(u) + kFetchWindow)
            break;
        uint8_t bytes[kFetchWindow];
        if (emulator.AccessMemory(true, target + u, bytes, kFetchWindow) != kFetchWindow)
            break;
        d.Decode(bytes);
        // An over-long decode leaves no reliable instruction boundary for the next step, so the
        // whole search fails.
        if (d.length > kMaxInstructionLength)
            return false;
        if (d.mnemonic == MN_MOV && d.operands[0].kind == OPK_REGISTER && d.operands[1].kind == OPK_IMMEDIATE &&
            emulator.FindRegion(uint32_t(d.operands[1].value)) != MicroEmulator::kNone)
            candidates.push_back(target + u);
    }

    // The run key is loaded into a byte register shortly after, possibly
    // behind jumps.
    for (uint32_t candidate : candidates) {
        if (!decodeAt(emulator, candidate, d))
            return false;
        // The candidate is decoded again so that operand 1 is its address immediate; d is then
        // reused for the instructions that follow.
        const uint32_t address = uint32_t(d.operands[1].value);
        uint32_t position = candidate + d.length;
        bool hit = false;
        for (uint32_t i = 0; i < kRunKeyReach && !hit; ++i) {
            if (!decodeAt(emulator, position, d))
                return false;
            if (IsJumpMnemonic(d.mnemonic))
                position += d.length + (d.operands[0].kind == OPK_RELATIVE ? uint32_t(d.operands[0].value) : 0);
            else if (isByteRegisterLoad(d))
                hit = true;
            else
                position += d.length;
        }
        if (hit && address != 0) {
            *codeAddress = address;
            *runKey = static_cast<uint8_t>(d.operands[1].value);
            return true;
        }
    }
    return false;
}

// Reads up to kStageTwoRead bytes at codeAddress's file offset, decodes their runs with runKey,
// and scans the decoded bytes for the block's address, length and key. A zero key is derived from
// the block's stored first dword instead.
bool MorbaneVariantJ::ParseStageTwo(uint32_t codeAddress, uint8_t runKey)
{
    encryptedVa = 0;
    encryptedLength = 0;
    xorKey = 0;
    const uint32_t offset = image->rvaToOffset(static_cast<int32_t>(codeAddress - imageBase()));
    if (offset == PeImage::kNone)
        return false;
    // The tail stays zero so that the decoder never reads past the buffer.
    std::vector<uint8_t> buffer(kStageTwoRead + kFetchWindow, 0);
    const int32_t got = inputStream->readAt(buffer.data(), kStageTwoRead, offset);
    if (got <= 0)
        return false;
    uint32_t decodedLength = 0;
    const uint32_t runs = DecodeRuns(buffer.data(), uint32_t(got), runKey, &decodedLength);
    if (runs == 0)
        return false;
    StageTwoFacts facts;
    if (!ScanStageTwo(buffer.data(), decodedLength, runs, sectionStartVa, facts))
        return false;
    encryptedVa = facts.encryptedVa;
    encryptedLength = facts.encryptedLength;
    xorKey = facts.xorKey;
    if (xorKey == 0) {
        xorKey = DeriveKey();
        if (xorKey == 0)
            return false;
    }
    return encryptedLength != 0 && encryptedVa != 0;
}

// Reads the dword stored at encryptedVa in the file image and passes it, with the address, to
// DeriveKeyFrom. A short read gives 0, which ParseStageTwo treats as failure.
uint32_t MorbaneVariantJ::DeriveKey()
{
    uint8_t stored[4];
    if (image->readAtRva(stored, 4, encryptedVa - imageBase()) != 4)
        return 0;
    return DeriveKeyFrom(le::load32(stored), encryptedVa);
}

// Copies the file's encrypted block bytes over the scratch copy at the same distance from
// sectionStartVa, which holds only when the copy is mapped there. The length is rounded down to
// whole dwords and then one dword is added: encryptedLength 10 gives 12 bytes, and 13 gives 16.
bool MorbaneVariantJ::PrepareDecryptedCopy()
{
    // readInput also uses this offset to map file offsets into the copy.
    sectionFileOffset = image->rvaToOffset(static_cast<int32_t>(sectionStartVa - imageBase()));
    if (!tempStream || sectionFileOffset == PeImage::kNone || mappingVa != sectionStartVa)
        return false;
    // The 32-bit difference makes a block below the section start a large offset rather than a
    // negative one.
    const uint64_t rel = uint32_t(encryptedVa - sectionStartVa);
    const uint64_t len = uint64_t(encryptedLength & ~3u) + 4;
    if (inputStream->size() < sectionFileOffset + rel + len)
        return false;
    return inputStream->seek(int64_t(sectionFileOffset + rel), streams::SeekSet) != streams::kInvalidPosition &&
           tempStream->seek(int64_t(rel), streams::SeekSet) != streams::kInvalidPosition &&
           inputStream->copyTo(tempStream.get(), int64_t(len));
}

bool MorbaneVariantJ::DecryptInPlace(uint32_t mode)
{
    if (mode > 1 || !tempStream)
        return false;
    const uint64_t rel = uint32_t(encryptedVa - sectionStartVa);
    const uint64_t len = uint64_t(encryptedLength & ~3u) + 4;
    uint8_t chunk[kWindowSize];
    // Works one kWindowSize chunk at a time. Mode 1's distance is done + i, so it counts from the
    // block start across chunks: with chunk size W, the dword at byte 4 of the second chunk gets
    // distance W + 4.
    for (uint64_t done = 0; done < len;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(len - done, sizeof chunk));
        if (tempStream->readAt(chunk, n, int64_t(rel + done)) != int32_t(n))
            return false;
        for (uint32_t i = 0; i < n; i += 4) {
            const uint32_t distance = mode == 1 ? uint32_t(done + i) : 0;
            le::store32(chunk + i, le::load32(chunk + i) ^ xorKey ^ distance);
        }
        if (tempStream->writeAt(chunk, n, int64_t(rel + done)) != int32_t(n))
            return false;
        done += n;
    }
    return true;
}

// First checks that kCaptureCheck decrypted bytes can be read at the block start. It then reruns
// Recover's emulator from encryptedVa with CaptureStep, turns the captured displacement into the
// record's RVA, and looks that RVA up in the J layout table, adding it when absent.
bool MorbaneVariantJ::CaptureLayout(MicroEmulator& emulator)
{
    capturedAddress = 0;
    matchedLayout = -1;
    uint8_t check[kCaptureCheck];
    if (!readDecrypted(0, check, kCaptureCheck, 0))
        return false;
    emulator.stepCallback = CaptureStep;
    pushRemembered = false;
    if (!emulator.Run(this, kRecoveryBudget, encryptedVa))
        return false;
    // A run that never captured leaves 0 here and is rejected; e.g. base 0x400000 needs at least
    // 0x400014, which gives RVA 0.
    if (uint64_t(capturedAddress) < uint64_t(imageBase()) + kCaptureOffset)
        return false;
    capturedAddress = capturedAddress - imageBase() - kCaptureOffset;
    matchedLayout = FindOrAddJLayout(capturedAddress);
    return true;
}

// Stops the run at a dword memory POP that directly follows a dword memory PUSH, keeping that
// PUSH's displacement. Every other instruction clears or replaces the remembered PUSH.
bool MorbaneVariantJ::CaptureStep(MicroEmulator* emulator, void* user)
{
    MorbaneVariantJ* self = static_cast<MorbaneVariantJ*>(user);
    const DecodedInstruction& d = emulator->current;
    if (self->pushRemembered && IsDwordMemoryPop(d)) {
        self->capturedAddress = self->pushDisplacement;
        return false;
    }
    self->pushRemembered = IsDwordMemoryPush(d);
    if (self->pushRemembered)
        self->pushDisplacement = uint32_t(d.operands[0].value);
    return true;
}
