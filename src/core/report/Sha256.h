#pragma once
// SHA-256 (FIPS 180-4), for the digests of restored host programs; the
// product takes no library beyond the standard one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace report {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t size);
    // The digest of everything given; the object starts over afterwards.
    Sha256Digest finish();

private:
    void compress(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_;
    size_t buffered_ = 0;
    uint64_t totalBytes_ = 0;
};

Sha256Digest sha256(const void* data, size_t size);

// Lower-case hexadecimal, 64 characters.
std::string toHex(const Sha256Digest& digest);

} // namespace report
