#pragma once
// Where one build of the infector keeps its infection record.

#include <cstdint>

struct InfectionLayout {
    // Second-stage code before the record area (only the low 16 bits count).
    uint32_t stubLength;
    // RVAs of the record fields in the malware image.
    uint32_t rvaPartA;
    uint32_t rvaPartB;
    uint32_t rvaKind;
    uint32_t rvaNameLength;
    uint32_t rvaHostSize;
    uint32_t rvaHostKey;
    // Added (32-bit, wrapping) to the record base and to the host offset.
    uint32_t extraOffset;
};

// Bytes of the decrypted record area that a layout's fields are read from.
constexpr uint32_t kRecordAreaSize = 0x800;
