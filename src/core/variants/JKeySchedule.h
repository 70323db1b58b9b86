#pragma once
// The J generation's key schedule for blocks whose decryptor loads no key:
// the block's first plain dword is k = (encryptedVa << 16) + 0x0302EB, whose
// low bytes EB 02 jump over its address-dependent upper half, so the key is
// the stored first dword XOR k.

#include <cstdint>

constexpr uint32_t kDerivedKeyConstant = 0x0302EB;

constexpr uint32_t DerivedFirstDword(uint32_t encryptedVa)
{
    return (encryptedVa << 16) + kDerivedKeyConstant;
}

constexpr uint32_t DeriveKeyFrom(uint32_t storedFirstDword, uint32_t encryptedVa)
{
    return storedFirstDword ^ DerivedFirstDword(encryptedVa);
}
