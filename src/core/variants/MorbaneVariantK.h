#pragma once
// The handler of generation K.
//
// Its entry stub loads the record key as the immediate of its first
// instruction and points a LEA at the record area. The handler recognises
// the stub by nine instruction forms in its first 48 bytes and remembers the
// LEA's address; cleaning copies the record area, with the 0x30 bytes of
// stub area before it, into the scratch file, and the shared layout attempt
// and the host restorer do the rest. The host block is read from the
// examined file itself.

#include <cstdint>

#include "variants/MorbaneVariantBasic.h"

class MorbaneVariantK : public MorbaneVariantBasic {
public:
    MorbaneVariantK() = default;
    ~MorbaneVariantK() override;

    // Slots replaced, in their fixed order.
    bool detect(const std::wstring& path) override;
    const wchar_t* name() const override { return L"K"; }
    uint32_t layouts(const InfectionLayout** table) override;
    // Uses (and consumes) the record address that detect found.
    uint32_t decryptCode(uint32_t copyLength, uint32_t* codeVa) override;

protected:
    // The LEA address found by detect; consumed by the next decryptCode, so
    // a clean needs a detect of the same file before it.
    uint32_t codeVaCandidate = 0;
};
