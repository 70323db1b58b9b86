#include "emu/MicroEmulator.h"

#include <algorithm>
#include <cstring>

#include "streams/IStream.h"

using namespace emustatus;

MicroEmulator::MicroEmulator() : registerFile_{&eax, &ecx, &edx, &ebx, &esp, &ebp, &esi, &edi, &eflags, &eip}
{
    current.mode = 1;
    current.vendor = 0;
}

MicroEmulator::~MicroEmulator() = default;

void MicroEmulator::Reset(StepCallback callback, uint32_t entryVa)
{
    stepCallback = callback;
    currentRegion = kNone;
    stackRegion = kNone;
    stepLimit = 0;
    eipOffset = 0;
    executedCount = 0;
    status = kRunning;
    faultAddress = 0;
    attachedFile = nullptr;
    attachedImage = nullptr;
    importsPending_ = false;
    importsFailed_ = false;
    ForgetThunkChecks();
    eip = entryVa;
    ebx = 0x7FFDF000; // where a process environment block would be
    eflags = 2;
    ready = true;
}

void MicroEmulator::SetStatus(uint32_t code)
{
    status = code;
}

void MicroEmulator::Fail(uint32_t code)
{
    stepFault_ = true;
    SetStatus(code);
}

bool MicroEmulator::Accepts()
{
    return stepCallback == nullptr || stepCallback(this, user);
}

void MicroEmulator::MoveTo(const Position& p)
{
    currentRegion = p.region;
    eipOffset = p.offset;
    eip = p.address;
}

bool MicroEmulator::Run(void* userValue, uint32_t maxSteps, uint32_t startVa)
{
    if (!ready)
        return false;
    user = userValue;
    status = kRunning;
    faultAddress = 0;
    ForgetThunkChecks();

    // The first run after a load has no current region yet: it starts at
    // the entry address given to Reset.
    if (startVa == 0 && currentRegion == kNone)
        startVa = eip;
    if (startVa != 0) {
        const uint32_t r = FindRegion(startVa);
        if (r == kNone)
            return false;
        currentRegion = r;
        eipOffset = startVa - regions[r].base;
        eip = startVa; // so that the first fetch reads from this region
        executedCount = 0;
    }

    // Budget. The remaining part never wraps below zero.
    const uint32_t remaining =
        stepLimit != 0 ? (stepLimit > executedCount ? stepLimit - executedCount : 0) : kMaxBudget;
    const uint32_t n = (maxSteps >= 1 && maxSteps <= kMaxBudget - 1) ? maxSteps : remaining;
    if (n <= 1)
        return false;
    const uint32_t budget = std::min(n - 1, kMaxBudget);
    if (stepLimit == 0)
        stepLimit = budget;

    // The first instruction executes before the callback sees it.
    if (!FetchDecode())
        return false;
    Position last = Here();
    Execute();
    bool accepted = Accepts();
    uint32_t fetched = 1;

    if (accepted || (maxSteps != 0 && maxSteps != 0xFFFFFFFF)) {
        uint32_t samePlace = 0;
        while (status == kRunning) {
            if (fetched >= budget || samePlace >= kMaxSamePlaceSteps) {
                ++fetched;
                break;
            }
            // A failed fetch leaves the position as it was.
            const bool fetchedOne = FetchDecode();
            last = Here();
            if (!fetchedOne)
                break;
            ++fetched;
            accepted = Accepts();
            if (accepted)
                Execute();
            if (eipOffset == last.offset)
                ++samePlace;
            else
                samePlace = 0;
            if (!accepted)
                break;
        }
    }

    executedCount += fetched;
    // Rest on the start of the last instruction fetched: the one that
    // faulted, the one the callback refused, or the last one executed.
    MoveTo(last);
    return status == kRunning;
}

bool MicroEmulator::Skip(uint32_t count)
{
    if (!ready || count == 0 || count == 0xFFFFFFFF)
        return false;
    for (uint32_t passed = 0;;) {
        if (currentRegion != kNone && int64_t(regions[currentRegion].size) - 4 < int64_t(eipOffset)) {
            SetStatus(kOutOfRegion);
            return false;
        }
        if (!FetchDecode())
            return false;
        eipOffset += current.length;
        eip += current.length;
        if (++passed == count)
            return true;
    }
}

bool MicroEmulator::FetchDecode()
{
    // The current region is the usual answer.
    uint32_t r = currentRegion;
    if (r >= regions.size() || eip < regions[r].base || eip - regions[r].base >= regions[r].size)
        r = FindCodeRegion(eip);
    if (r == kNone) {
        SetStatus(kNoCode);
        return false;
    }
    const MemoryRegion& region = regions[r];
    const uint32_t offset = eipOffset;
    const uint32_t address = region.base + offset;
    // At least 17 bytes must remain in the region (an instruction has at
    // most 16).
    if (uint64_t(offset) + 16 >= region.size) {
        SetStatus(kOutOfRegion);
        return false;
    }
    // Memory the emulator owns is copied in place; anything else is read
    // through its stream.
    const DirectBytes* direct = DirectOf(r);
    const uint8_t* bytes = nullptr;
    if (direct && direct->data && uint64_t(offset) + sizeof fetchBuffer_ <= direct->size)
        bytes = direct->data + offset;
    else if (direct && direct->paged)
        bytes = direct->paged->span(offset, sizeof fetchBuffer_);
    if (bytes) {
        std::memcpy(fetchBuffer_, bytes, sizeof fetchBuffer_);
    } else {
        const int32_t got = TransferRegion(r, true, fetchBuffer_, sizeof fetchBuffer_, offset);
        if (got <= 0) {
            SetStatus(kNoCode);
            return false;
        }
        if (uint32_t(got) < sizeof fetchBuffer_)
            std::memset(fetchBuffer_ + got, 0, sizeof fetchBuffer_ - got);
    }
    if (decodeCache_.Decode(current, fetchBuffer_, address) > 16) {
        SetStatus(kIllegalInstruction);
        return false;
    }
    currentRegion = r;
    eip = address;
    return true;
}
