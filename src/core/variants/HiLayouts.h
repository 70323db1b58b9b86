#pragma once
// The two record layouts of generations H and I, in the order they are
// tried. extraOffset is minus stubLength, so the record base is the file
// offset of the record area itself.

#include "variants/InfectionLayout.h"

constexpr InfectionLayout kHiLayouts[] = {
    // stub   partA   partB   kind    nameLen hostSz  hostKey extra
    {0x28, 0x18CC, 0x18C4, 0x18C8, 0x18D0, 0x18D4, 0x18E0, 0xFFFFFFD8}, // H
    {0x30, 0x1A5E, 0x1A56, 0x1A5A, 0x1A62, 0x1A66, 0x1A72, 0xFFFFFFD0}, // I
};

constexpr uint32_t kHiLayoutCount = sizeof kHiLayouts / sizeof kHiLayouts[0];
