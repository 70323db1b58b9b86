#pragma once
// Little-endian loads and stores: the byte order of every field of a PE image
// and of x86 code and data. Byte by byte, so that neither the host's byte
// order nor the alignment of the address matters.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace le {

constexpr uint16_t load16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

constexpr uint32_t load32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint64_t load64(const uint8_t* p)
{
    return uint64_t(load32(p)) | uint64_t(load32(p + 4)) << 32;
}

inline void store16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void store32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void store64(uint8_t* p, uint64_t v)
{
    store32(p, static_cast<uint32_t>(v));
    store32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The same at an offset of a buffer that the caller has sized for it.
inline uint16_t load16(const std::vector<uint8_t>& v, size_t at)
{
    return load16(v.data() + at);
}
inline uint32_t load32(const std::vector<uint8_t>& v, size_t at)
{
    return load32(v.data() + at);
}
inline void store16(std::vector<uint8_t>& v, size_t at, uint16_t x)
{
    store16(v.data() + at, x);
}
inline void store32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    store32(v.data() + at, x);
}

// Appends the value's bytes to a growing buffer (code being assembled).
inline void append16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void append32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The value's four bytes, for code written as a list of bytes.
inline std::vector<uint8_t> bytesOf32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

} // namespace le
