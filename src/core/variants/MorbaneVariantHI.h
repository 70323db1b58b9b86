#pragma once
// The handler of generations H and I.
//
// Their entry point jumps, through a chain of jumps, to a stub whose loop
// decrypts a region of the code section word by word with a few arithmetic
// operations. The handler reads the stub statically: it follows the chain,
// finds the loop, collects its operations, applies them itself to a copy of
// the region in the scratch file, and reads the record key and the record
// area's address from the decrypted second stage. The shared layout attempts
// then read the record, and the host block is read from the decrypted copy.

#include <cstdint>

#include "variants/HiLoop.h"
#include "variants/MorbaneVariantBasic.h"

class MorbaneVariantHI : public MorbaneVariantBasic {
public:
    static constexpr uint32_t kCallThreshold = 50;

    MorbaneVariantHI() = default;
    ~MorbaneVariantHI() override;

    // Slots replaced, in their fixed order.
    bool detect(const std::wstring& path) override;
    const wchar_t* name() const override { return L"H/I"; }
    // For cleaning, the stub analysis runs here; its failure fails open.
    bool open(bool forDetection) override;
    void close() override;
    uint32_t layouts(const InfectionLayout** table) override;
    // Returns the key and address that open computed.
    uint32_t decryptCode(uint32_t copyLength, uint32_t* codeVa) override;
    // Reads the decrypted copy of the region: fileOffset is an offset of the
    // examined file inside the region.
    bool readInput(uint8_t* buf, uint32_t len, uint32_t fileOffset) override;

protected:
    // The stub analysis; see MorbaneVariantHIAnalysis.cpp.
    bool analyseStub();
    bool decryptRegion(const HiLoop& loop, uint32_t length);

    // Members added to the base's, in their fixed order.
    uint32_t codeStart = 0; // ImageBase + AddressOfEntryPoint
    uint32_t codeEnd = 0;   // codeStart + raw size of the entry point's section
    uint32_t codeVa = 0;    // the record area's address in the decrypted region
    uint32_t innerKey = 0;  // key of the record area
    uint32_t tempBase = 0;  // file offset copied to offset 0 of the scratch file
};
