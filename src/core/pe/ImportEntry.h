#pragma once
// One import descriptor of a parsed image, with the thunk list chosen for it.

#include <cstdint>

#include "pe/PeFormat.h"

class PeImage;

struct ImportEntry {
    pe::ImageImportDescriptor descriptor; // as read
    PeImage* image;                       // the owning image
    uint32_t thunkList;                   // RVA of the thunk list used
    uint32_t thunkCount;                  // non-zero thunks in that list

    // Thunk `index` of the list (4 bytes in PE32, 8 in PE32+), read once and
    // cached; all ones when it cannot be read.
    uint64_t importThunk(uint32_t index);
    // The name of the hint/name entry the thunk points to (thunk value + 2),
    // at most 255 bytes, NUL-terminated into buf (256 bytes); its length, or
    // 0xFFFFFFFF when unreadable or imported by ordinal.
    uint32_t importName(uint32_t index, char* buf);

    uint32_t cachedIndex = 0xFFFFFFFF;
    uint64_t cachedThunk = ~uint64_t(0);
};
