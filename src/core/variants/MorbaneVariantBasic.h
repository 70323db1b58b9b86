#pragma once
// The handler of the basic generation, and the base of every other handler.
//
// A basic-generation file is a copy of the malware whose entry point runs a
// polymorphic stub: it decrypts the start of the code section in place and
// calls into it. The handler recognises the stub by the shapes of its
// instructions, runs it in the micro-emulator over a scratch copy of the
// code section, reads the infection record from the decrypted data at the
// addresses of one of seven known layouts, and hands the host's location
// and keys to the host restorer, which writes the host beside the file.
//
// The other handlers derive from this class, keep its members, `clean`,
// `tryLayout` and the restorer, and replace some of the virtual slots.

#include <cstdint>
#include <memory>
#include <string>

#include "streams/GenericBufferedStream.h"
#include "variants/IMorbaneVariant.h"
#include "variants/InfectionLayout.h"
#include "variants/InfectionRecord.h"

class MicroEmulator;
class PeImage;
class RestoreTarget;

class MorbaneVariantBasic : public IMorbaneVariant {
public:
    static constexpr uint32_t kWindowSize = 4096;
    static constexpr uint32_t kEntryCodeCapacity = 0x3000;
    static constexpr uint32_t kDetectionThreshold = 50;
    static constexpr uint16_t kNoRegister = 0xFF;

    MorbaneVariantBasic();
    MorbaneVariantBasic(const MorbaneVariantBasic&) = delete;
    MorbaneVariantBasic& operator=(const MorbaneVariantBasic&) = delete;

    // Virtual slots, in their fixed order.
    // 0: calls close, then frees what is still owned.
    ~MorbaneVariantBasic() override;
    // 1: recognises a basic-generation file by the shapes of its entry code.
    bool detect(const std::wstring& path) override;
    const wchar_t* name() const override { return L"basic"; }
    // 2: shared by every handler: tries each layout in order.
    bool clean(const std::wstring& path, bool* hostRestored, bool* reserved, bool* handled) override;
    void setRestoreTarget(RestoreTarget* target) override { restoreTarget = target; }
    void setHeldFile(streams::FileView* file) override { heldFile = file; }
    std::optional<report::RestoredHostInfo> restoredHost() const override { return writtenHost; }
    // 3: opens the file (the held one, or the one at filePath), its image
    // model and the entry code (the basic handler ignores the flag). The
    // scratch file is made by scratch().
    virtual bool open(bool forDetection);
    // 4: releases what open made and deletes the scratch file.
    virtual void close();
    // 5: *table receives the first layout; returns how many there are.
    virtual uint32_t layouts(const InfectionLayout** table);
    // 6: len bytes of the scratch file at tempOffset, XORed with key.
    virtual bool readDecrypted(uint32_t key, uint8_t* buf, uint32_t len, uint32_t tempOffset);
    // 7: decrypts the code area into the scratch file; returns the inner
    // key (0 on failure) and stores the decrypted code's address.
    virtual uint32_t decryptCode(uint32_t copyLength, uint32_t* codeVa);
    // 8: XORs every whole little-endian word of buf with key.
    virtual bool xorWords(uint32_t key, uint8_t* buf, uint32_t len);
    // 9: exactly len bytes of the examined file at fileOffset.
    virtual bool readInput(uint8_t* buf, uint32_t len, uint32_t fileOffset);

protected:
    // One layout attempt of clean. *handled becomes true once the layout is
    // found to fit the file.
    bool tryLayout(const InfectionLayout& layout, bool* handled);
    // Reads the six record fields out of the decrypted record area; false
    // when one lies outside it.
    bool extractRecord(const InfectionLayout& layout, uint32_t codeOffset, const uint8_t* recordArea,
                       InfectionRecord& record);
    // Runs the entry stub over the scratch copy of copyLength bytes; returns
    // the address the stub calls, or 0.
    uint32_t emulateStub(uint32_t copyLength);
    // Step callback of emulateStub: stops at the CALL and captures the
    // optional outer key.
    static bool emulationHook(MicroEmulator* emulator, void* user);
    bool watchInstruction(MicroEmulator& emulator);
    // Decrypts the host block at hostOffset and writes the host into
    // directory under its stored name (see HostRestorer.cpp).
    bool restoreHost(const std::wstring& directory, uint32_t hostKey, uint32_t hostOffset, uint32_t total,
                     uint32_t nameLength);

    // Members, in their fixed order.
    uint8_t inputBuffer[kWindowSize];
    uint8_t tempBuffer[kWindowSize];
    std::wstring filePath;
    std::unique_ptr<streams::BufferedFile> tempStream;
    std::unique_ptr<PeImage> image;
    std::unique_ptr<streams::BufferedFile> inputStream;
    std::unique_ptr<uint8_t[]> entryCode;
    uint32_t entryCodeSize = 0;
    std::wstring tempPath;
    bool reservedFlag = false;
    bool hostFound = false;
    // Outer-key capture of the emulation hook; read by the host restorer.
    bool largeCompareSeen = false;
    uint32_t outerKey = 0;
    bool trackingLoad = false;
    uint16_t trackedRegister = kNoRegister;
    // Set by the cleaner around a clean; see setRestoreTarget.
    RestoreTarget* restoreTarget = nullptr;
    // The host the last clean wrote.
    std::optional<report::RestoredHostInfo> writtenHost;
    bool scratchFailed = false;
    // The file the caller holds (see setHeldFile), or the one open() opened
    // at filePath itself; inputStream reads it.
    streams::FileView* heldFile = nullptr;
    std::unique_ptr<streams::FileView> ownFile;

    // The scratch file, created on first use so that a file that needs no
    // copy costs no file in the temporary directory; close deletes it. Null
    // when none can be created (not tried again until close).
    streams::BufferedFile* scratch();

    // Image header values used throughout.
    uint32_t imageBase() const;
    uint32_t entryPointRva() const;
    uint32_t baseOfCode() const;
    uint32_t sizeOfHeaders() const;
};
