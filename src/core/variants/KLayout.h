#pragma once
// The record layout of generation K: the record area follows 0x30 bytes of
// copied stub area, and extraOffset is minus that length.

#include "variants/InfectionLayout.h"

constexpr InfectionLayout kKLayouts[] = {
    // stub   partA   partB   kind    nameLen hostSz  hostKey extra
    {0x30, 0x1A5E, 0x1A56, 0x1A5A, 0x1A62, 0x1A66, 0x1A72, 0xFFFFFFD0},
};

constexpr uint32_t kKLayoutCount = sizeof kKLayouts / sizeof kKLayouts[0];
