#pragma once
// A small interpreter for 32-bit x86 code taken from a suspect file: a
// register file, a list of stream-backed memory regions, the table-driven
// decoder, one handler per supported mnemonic and a step callback through
// which the caller watches each instruction and can stop the run. It models
// no operating system beyond a few import stubs, no segmentation, privilege
// levels, interrupts or floating point; anything else stops the run with a
// status (emu/EmuStatus.h).
//
// Usual use: construct; LoadBuffer or LoadStream; optionally AttachImage and
// CreateStack; then Run (and Skip) as often as needed. Callers read and
// change the registers, status, executedCount, current and faultAddress
// directly.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Sentinels.h"
#include "bytes/LittleEndian.h"
#include "emu/DecodeCache.h"
#include "emu/DecodedInstruction.h"
#include "emu/EmuStatus.h"
#include "emu/MemoryRegion.h"
#include "emu/PagedCopy.h"
#include "streams/GenericMemoryStream.h"

class PeImage;

class MicroEmulator;

// Called for each decoded instruction with the emulator and the run's user
// value; false stops the run (see Run).
using StepCallback = bool (*)(MicroEmulator* emulator, void* user);

// Import-slot address to "dll.function" (the DLL name without ".dll").
using ImportMap = std::map<uint32_t, std::wstring>;

// Nothing derives from the emulator: its operations are virtual for their
// fixed slot order, and its own calls between them need no dispatch.
class MicroEmulator final {
public:
    // No region or address; the same value as PeImage::kNone, which it
    // passes on.
    static constexpr uint32_t kNone = kNotFound;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzz builds only: smaller limits keep each input short; they are
    // handled exactly as the real ones.
    static constexpr uint32_t kMaxBudget = 500000;
    static constexpr uint32_t kMaxSamePlaceSteps = 100000;
#else
    static constexpr uint32_t kMaxBudget = 100000000;
    static constexpr uint32_t kMaxSamePlaceSteps = 1000000;
#endif
    static constexpr uint32_t kMaxImports = 0x1200;
    static constexpr uint32_t kStackBase = 0x120000;
    static constexpr uint32_t kStackSize = 0x10000;
    static constexpr uint32_t kDefaultAllocation = 0x3000;
    static constexpr uint32_t kMaxAllocation = 0x4000000;

    MicroEmulator();
    MicroEmulator(const MicroEmulator&) = delete;
    MicroEmulator& operator=(const MicroEmulator&) = delete;

    // Virtual operations, in their fixed slot order.
    virtual ~MicroEmulator();
    // Maps the caller's buffer (not copied: emulated writes change it) at
    // baseVa and resets the emulator to run from entryVa.
    virtual bool LoadBuffer(uint8_t* code, uint32_t codeSize, StepCallback callback, uint32_t entryVa, uint32_t baseVa);
    // As LoadBuffer, mapping the given stream itself (not owned).
    virtual bool LoadStream(streams::IStream* stream, StepCallback callback, uint32_t entryVa, uint32_t baseVa);
    // Runs from startVa (0: from the current instruction) for at most
    // maxSteps instructions (0 or out of range: the remaining budget). True
    // when the run ended without a fault status.
    virtual bool Run(void* userValue, uint32_t maxSteps, uint32_t startVa);
    // Steps over count instructions without executing them.
    virtual bool Skip(uint32_t count);
    // True when address is an import thunk of the attached image (FF 25
    // through a slot of the import map); the slot's name goes to *name.
    virtual bool ResolveImport(uint32_t address, std::wstring* name);
    virtual uint32_t ReadOperand(const Disasm_Argument& operand);
    virtual void WriteOperand(const Disasm_Argument& operand, uint32_t value);
    // Memory operands with an FS or GS override: never backed by memory.
    virtual uint32_t ReadSegmentedOperand(const Disasm_Argument& operand);
    virtual void WriteSegmentedOperand(const Disasm_Argument& operand, uint32_t value);
    virtual void Reset(StepCallback callback, uint32_t entryVa);
    // Transfers control to BranchTarget (or answers an import call with a
    // stub). Returns the target, the stub's EAX, or kNone on failure.
    virtual uint32_t Branch();
    virtual uint32_t FindCodeRegion(uint32_t address);
    virtual void CallUnknownApi(const std::wstring& name);
    virtual void Execute();
    virtual bool FetchDecode();
    virtual void SetStatus(uint32_t code);

    // Target of the current instruction if it transfers control, else kNone
    // (0 for a far CALL).
    uint32_t BranchTarget();
    // The id itself when it names a register of the register file, else
    // status kInvalidRegister and 0xFF.
    uint16_t NormalizeRegisterId(uint32_t id);
    // The 32-bit register with the operand's register number, whatever its
    // size form (AL, AX and EAX give EAX; AH, SP and ESP give ESP); EAX with
    // status kInvalidRegister for anything else.
    uint32_t& Register32(const Disasm_Argument& operand);

    // Memory (regions are kept in insertion order).
    bool AddRegion(streams::IStream* stream, uint32_t size, uint32_t base, bool owned, uint8_t access);
    uint32_t FindRegion(uint32_t address) const;
    uint32_t FindDataRegion(uint32_t address, uint32_t length) const;
    uint32_t AccessMemory(bool isRead, uint32_t address, void* buffer, uint32_t length);
    uint32_t ReadDword(uint32_t address);
    // Effective address of a memory or address operand.
    uint32_t EffectiveAddress(const Disasm_Argument& operand);

    // Loading.
    // As LoadStream, over a private copy of size bytes of file at from that
    // the emulator owns and reads in as the code touches it (PagedCopy.h);
    // the file is never written.
    bool LoadCopy(streams::InputStream* file, uint64_t from, uint32_t size, StepCallback callback, uint32_t entryVa,
                  uint32_t baseVa);
    // As AddRegion, over such a copy.
    bool AddCopyRegion(streams::InputStream* file, uint64_t from, uint32_t size, uint32_t base, uint8_t access);
    bool AttachImage(streams::IStream* fileStream, PeImage* imageModel);
    // As AttachImage, but the imports' names are read only when the run
    // first meets an import thunk, or when ImportsReadable asks: a short run
    // that calls no import never reads them. The caller then takes the run's
    // outcome only when ImportsReadable is true; when it is false,
    // AttachImage would have failed (and the run ends at the first thunk).
    bool AttachImageDeferred(streams::IStream* fileStream, PeImage* imageModel);
    bool ImportsReadable();
    bool CreateStack();

    // Emulated allocation of the API stubs.
    bool Allocate(bool withArguments);
    uint32_t PlaceAllocation(uint32_t size);

    // State, in declaration order.
    uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0, edi = 0;
    uint32_t eflags = 0;
    uint32_t eip = 0;
    uint32_t executedCount = 0;
    alignas(16) DecodedInstruction current; // aligned: it is copied in whole each step
    bool ready = false;
    uint32_t status = 0;
    uint32_t eipOffset = 0;
    StepCallback stepCallback = nullptr;
    streams::IStream* attachedFile = nullptr;
    PeImage* attachedImage = nullptr;
    ImportMap importMap;
    std::vector<MemoryRegion> regions;
    uint32_t currentRegion = kNone;
    uint32_t stackRegion = kNone;
    uint32_t lastAllocation = kNone;
    uint32_t apiCallCount = 0;
    std::vector<std::unique_ptr<streams::IStream>> ownedStreams;
    uint32_t faultAddress = 0;
    void* user = nullptr;
    uint32_t stepLimit = 0;
    // Watermarks of the emulated allocator, set at the first allocation
    // after a load.
    bool watermarksSet = false;
    bool imageAboveStack = false;
    uint64_t stackLow = 0, stackHigh = 0, imageLow = 0, imageHigh = 0;

private:
    // Where the instruction pointer stands.
    struct Position {
        uint32_t region;
        uint32_t offset;
        uint32_t address;
    };

    Position Here() const
    {
        return {currentRegion, eipOffset, eip};
    }
    void MoveTo(const Position& p);
    bool Accepts();
    // Records a fault of the current step.
    void Fail(uint32_t code);
    void Advance()
    {
        eipOffset += current.length;
    }
    // Memory the emulator made itself (or wraps for LoadBuffer) is reached
    // without going through its stream, with the same results.
    // Either data (size bytes) or a paged copy.
    struct DirectBytes {
        streams::IStream* stream = nullptr;
        uint8_t* data = nullptr;
        uint32_t size = 0;
        PagedCopy* paged = nullptr;
    };
    const DirectBytes* DirectOf(uint32_t r) const
    {
        if (r >= direct_.size() || !(direct_[r].data || direct_[r].paged) || direct_[r].stream != regions[r].stream)
            return nullptr;
        return &direct_[r];
    }
    // Where the length bytes at address lie, when they are in memory the
    // emulator reaches directly and the access is allowed there; else null
    // (AccessMemory then gives the answer). Inline: every memory operand
    // comes here.
    uint8_t* DirectData(bool isRead, uint32_t address, uint32_t length) const
    {
        if (address == 0)
            return nullptr;
        const uint32_t count = uint32_t(regions.size());
        for (uint32_t r = 0; r < count; ++r) {
            const MemoryRegion& region = regions[r];
            if (region.base > address || uint64_t(address) + length > uint64_t(region.base) + region.size)
                continue;
            // The first region that holds the whole access answers.
            if ((region.access & (isRead ? RA_READ | RA_READ_WRITE : RA_READ_WRITE)) == 0)
                return nullptr;
            // A write into the attached file may change an import thunk:
            // that case takes the general path, which notes it.
            if (!isRead && region.stream == attachedFile)
                return nullptr;
            const DirectBytes* d = DirectOf(r);
            const uint32_t offset = address - region.base;
            if (d && d->paged)
                return d->paged->span(offset, length);
            if (!d || uint64_t(offset) + length > d->size)
                return nullptr;
            return d->data + offset;
        }
        return nullptr;
    }
    // 1, 2 or 4 bytes at p, little-endian, zero-extended.
    static uint32_t LoadLittle(const uint8_t* p, uint32_t length)
    {
        uint8_t raw[4] = {};
        switch (length) {
        case 1: std::memcpy(raw, p, 1); break;
        case 2: std::memcpy(raw, p, 2); break;
        default: std::memcpy(raw, p, 4); break;
        }
        return le::load32(raw);
    }
    static void StoreLittle(uint8_t* p, uint32_t length, uint32_t value)
    {
        const uint8_t raw[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        switch (length) {
        case 1: std::memcpy(p, raw, 1); break;
        case 2: std::memcpy(p, raw, 2); break;
        default: std::memcpy(p, raw, 4); break;
        }
    }
    // AccessMemory for 1, 2 or 4 bytes, little-endian and zero-extended.
    bool LoadData(uint32_t address, uint32_t length, uint32_t& value);
    bool StoreData(uint32_t address, uint32_t length, uint32_t value);
    // Moves bytes at an offset of region r's stream: the count, or -1.
    int32_t TransferRegion(uint32_t r, bool isRead, void* buffer, uint32_t length, uint32_t offset);
    bool ResolveBase(uint32_t entryVa, uint32_t& baseVa);
    void ClearLoadState();

    // Register file by register number (EAX .. EDI, EFLAGS, EIP).
    uint32_t& RegisterByNumber(uint32_t number)
    {
        return *registerFile_[number];
    }
    uint32_t ReadRegister(uint32_t id);
    void WriteRegister(uint32_t id, uint32_t value);
    uint32_t AddressRegister(uint32_t id);
    // EffectiveAddress, with the usual 32-bit base and index registers read
    // in place.
    uint32_t Address(const Disasm_Argument& operand)
    {
        const uint32_t base = operand.base - REG_EAX;
        const uint32_t index = operand.index - REG_EAX;
        if ((operand.base == 0 || base < 8) && (operand.index == 0 || index < 8)) {
            uint32_t address = uint32_t(operand.value);
            if (operand.base != 0)
                address += *registerFile_[base];
            if (operand.index != 0)
                address += *registerFile_[index] << (operand.scale & 3);
            return address;
        }
        return EffectiveAddress(operand);
    }
    static constexpr bool IsFlatSegment(uint32_t segmentOverride)
    {
        return segmentOverride != REG_FS && segmentOverride != REG_GS;
    }
    static constexpr uint32_t ByteCount(uint32_t size)
    {
        return size == OPS_BYTE ? 1 : size == OPS_WORD ? 2 : size == OPS_DWORD ? 4 : 0;
    }

    // ReadOperand and WriteOperand, with the register and immediate forms
    // the handlers meet most done in place.
    uint32_t Read(const Disasm_Argument& operand)
    {
        const uint32_t n = operand.id & 0xF;
        if (operand.kind == OPK_REGISTER) {
            if (operand.size == OPS_DWORD && operand.id == REG_EAX + n && n <= 9)
                return *registerFile_[n];
            if (operand.size == OPS_BYTE && operand.id == REG_AL + n && n < 8)
                return n < 4 ? (*registerFile_[n] & 0xFF) : ((*registerFile_[n - 4] >> 8) & 0xFF);
        } else if (operand.kind == OPK_IMMEDIATE && operand.size <= OPS_DWORD) {
            static constexpr uint32_t kMasks[3] = {0xFF, 0xFFFF, 0xFFFFFFFF};
            return uint32_t(operand.value) & kMasks[operand.size];
        } else if (operand.kind == OPK_MEMORY && operand.size <= OPS_DWORD && IsFlatSegment(current.segmentOverride)) {
            uint32_t value = 0;
            LoadData(Address(operand), ByteCount(operand.size), value);
            return value;
        }
        return ReadOperand(operand);
    }
    void Write(const Disasm_Argument& operand, uint32_t value)
    {
        const uint32_t n = operand.id & 0xF;
        if (operand.kind == OPK_REGISTER && operand.size == OPS_DWORD && operand.id == REG_EAX + n && n <= 9)
            *registerFile_[n] = value;
        else if (operand.kind == OPK_MEMORY && operand.size <= OPS_DWORD && IsFlatSegment(current.segmentOverride))
            StoreData(Address(operand), ByteCount(operand.size), value);
        else
            WriteOperand(operand, value);
    }

    // Instruction families.
    void ExecuteArithmetic();
    void ExecuteIncDec();
    void ExecuteNegNot();
    void ExecuteShift();
    void ExecuteMultiply();
    void ExecuteDivide();
    void ExecuteExchange();
    void ExecuteSignExtend();
    void ExecuteLods();
    void ExecutePush();
    void ExecutePop();
    void ExecutePushFlags();
    void ExecutePopFlags();
    void ExecutePushAll();
    void ExecutePopAll();
    void ExecuteLeave();
    void ExecuteConditionalJump(uint32_t cc);
    void ExecuteJumpIfCountZero();
    void ExecuteLoop();
    void ExecuteCall();
    void ExecuteReturn();
    bool PushDword(uint32_t value);
    bool PopDword(uint32_t& value);
    void StackFault();
    uint32_t CallApi(const std::wstring& name);
    // length bytes of the attached file at offset, through a one-page cache
    // that ForgetThunkChecks empties (as it is on a write to that file).
    bool ReadFileBytes(uint8_t* out, uint32_t length, uint32_t offset);
    // Fills importMap from the image's imports; false when a name can't be
    // read. complete: every import fitted in the map.
    bool ReadImportNames(PeImage& imageModel, bool& complete);
    bool IsKnownNonThunk(uint32_t address) const;
    void RememberNonThunk(uint32_t address);
    void ForgetThunkChecks();

    uint32_t* registerFile_[10];
    bool stepFault_ = false;
    // State of a deferred attachment (AttachImageDeferred).
    bool importsPending_ = false;
    bool importsFailed_ = false;
    alignas(16) uint8_t fetchBuffer_[32] = {};
    DecodeCache decodeCache_;
    std::vector<DirectBytes> direct_; // parallel to regions
    // Branch targets recently found not to be import thunks.
    uint32_t nonThunks_[64] = {};
    static constexpr uint32_t kFilePageSize = 4096;
    uint32_t filePageStart_ = kNone;
    uint32_t filePageLength_ = 0;
    uint8_t filePage_[kFilePageSize];
};
