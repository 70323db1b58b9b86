#pragma once
// The handler of the J generation.
//
// Its entry code is a polymorphic decryptor that unpacks a small run-encoded
// second stage, calls it through a register, and only then decrypts the
// block holding the infector's data and the infection record. The handler
// runs that entry code in the micro-emulator over a scratch copy of the
// entry section: to recognise it (six characteristic instruction shapes
// within 40,000 instructions), and to recover the record: it stops at the
// first call through a register, follows it to the code that names the
// run-encoded second stage, decodes that to learn the block's address,
// length and key, decrypts the block in the scratch copy and runs it until
// it names the record's address. The shared clean of the base class then
// reads the record and the host block through this handler's slots, which
// serve the scratch copy with the block decrypted in place.

#include <cstdint>
#include <memory>
#include <string>

#include "streams/GenericBufferedStream.h"
#include "variants/JShapes.h"
#include "variants/MorbaneVariantBasic.h"

class MicroEmulator;

class MorbaneVariantJ : public MorbaneVariantBasic {
public:
    static constexpr uint32_t kDetectionBudget = 40000;
    static constexpr uint32_t kRecoveryBudget = 120000;
    static constexpr uint32_t kMaxSectionCopy = 0x4000000;
    static constexpr uint32_t kStageTwoRead = 4096;
    static constexpr uint32_t kCaptureCheck = 2048;
    // The record starts this far below the dword the block's PUSH names.
    static constexpr uint32_t kCaptureOffset = 0x14;

    MorbaneVariantJ();

    // Slots of the base class that this handler fills itself.
    // 0: releases the section scratch file, then the base part.
    ~MorbaneVariantJ() override;
    // 1: recognises the entry code by emulation.
    bool detect(const std::wstring& path) override;
    const wchar_t* name() const override { return L"J"; }
    // 3: the base open; for cleaning also recovers the layout, key and the
    // decrypted scratch copy.
    bool open(bool forDetection) override;
    // 4: removes the section scratch file, then the base close.
    void close() override;
    // 5: the layout found for this file, or the whole J table.
    uint32_t layouts(const InfectionLayout** table) override;
    // 6: the decrypted block's bytes at offset (the key is not used).
    bool readDecrypted(uint32_t key, uint8_t* buf, uint32_t len, uint32_t offset) override;
    // 7: the block's address and key (nothing left to decrypt).
    uint32_t decryptCode(uint32_t copyLength, uint32_t* codeVa) override;
    // 9: reads of the entry section come from the decrypted scratch copy.
    bool readInput(uint8_t* buf, uint32_t len, uint32_t fileOffset) override;

    // Step callbacks (user value: the handler).
    static bool DetectionStep(MicroEmulator* emulator, void* user);
    static bool StopAtRegisterCall(MicroEmulator* emulator, void* user);
    static bool CaptureStep(MicroEmulator* emulator, void* user);

protected:
    // Start and end of the entry point's section; false when there is none
    // or its VirtualSize as stored is 0.
    bool LocateEntrySection();
    bool DetectByEmulation();
    bool DetectionComplete() const;
    // Copies the entry section into the scratch file; *mappingVa receives
    // the address the copy is mapped at.
    bool PrepareEntrySection(uint32_t* mappingVa);
    // Loads the scratch copy, attaches the image, creates the stack and runs
    // from the entry point, mapping one missing section after an access
    // violation.
    bool RunEntryCode(MicroEmulator& emulator, bool (*callback)(MicroEmulator*, void*), uint32_t budget,
                      bool forDetection);
    bool MapMissingSection(MicroEmulator& emulator);
    void RemoveSectionStream();

    bool Recover();
    bool FindStageTwo(MicroEmulator& emulator, uint32_t target, uint32_t* codeAddress, uint8_t* runKey);
    bool ParseStageTwo(uint32_t codeAddress, uint8_t runKey);
    uint32_t DeriveKey();
    bool PrepareDecryptedCopy();
    bool DecryptInPlace(uint32_t mode);
    bool CaptureLayout(MicroEmulator& emulator);

    // Members, in their fixed order.
    uint32_t detectionCounters[kDetectionShapes] = {};
    uint32_t sectionStartVa = 0;
    uint32_t sectionEndVa = 0;
    uint32_t encryptedVa = 0;
    uint32_t xorKey = 0;
    uint32_t encryptedLength = 0;
    uint32_t capturedAddress = 0;
    int32_t matchedLayout = -1;
    bool sectionImagePrepared = false;
    uint8_t sectionBuffer[kWindowSize];
    std::unique_ptr<streams::BufferedFile> sectionStream;
    uint32_t sectionSize = 0;
    uint32_t sectionFileOffset = 0;
    std::wstring sectionTempPath;

    // Working state of the steps above.
    // Where the scratch copy of the entry section is mapped; the decrypted
    // block is placed relative to sectionStartVa, so only a copy that starts
    // there can serve it.
    uint32_t mappingVa = 0;
    // CaptureStep: the previous instruction was a PUSH of a dword memory
    // operand with this displacement.
    bool pushRemembered = false;
    uint32_t pushDisplacement = 0;
};
