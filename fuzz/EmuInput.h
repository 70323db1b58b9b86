#pragma once
// The input format of the emulator targets: arbitrary code placed in a
// PE32 image the way the infected files carry it, so that a handler sets up
// the emulator over it exactly as it does for a suspect file.
//
//   byte 0      selector (the basic target: which layout's copy length)
//   bytes 1-3   entry point offset inside the code section (little-endian)
//   the rest    the code section's bytes
//
// The image has the code section first (RVA 0x1000, also BaseOfCode), a
// data section and an import section naming a few functions of the API
// stubs, so that code reaching into other sections or calling imports takes
// those paths too.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

constexpr uint32_t kEmuImageBase = 0x400000;
constexpr uint32_t kEmuCodeRva = 0x1000;
constexpr size_t kEmuHeaderBytes = 4;
constexpr size_t kEmuMaxCode = 0x20000;

struct EmuInput {
    uint8_t selector = 0;
    uint32_t entryOffset = 0;
    std::vector<uint8_t> file; // the PE32 image
};

// Builds the image; false when the input is too short to hold any code.
bool makeEmuImage(const uint8_t* data, size_t size, EmuInput& out);

// The inverse, for seeds: an input that makes an image with this code
// section and entry offset.
std::vector<uint8_t> emuInputFor(uint8_t selector, uint32_t entryOffset, const std::vector<uint8_t>& code);

} // namespace fuzz
