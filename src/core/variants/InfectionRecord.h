#pragma once
// The decoded fields of an infection record.

#include <cstdint>

struct InfectionRecord {
    uint32_t partA = 0;
    uint32_t partB = 0;
    // 0 or 4: the malware alone; 1: a host is present; else the layout does not fit.
    uint32_t kind = 0;
    uint32_t nameLength = 0; // bytes of the host's stored name
    uint32_t hostSize = 0;   // bytes of the host program
    uint32_t hostKey = 0;    // key of the host block's word cipher
};

// Record kinds.
constexpr uint32_t kRecordMalwareOnly = 0;
constexpr uint32_t kRecordHostPresent = 1;
constexpr uint32_t kRecordMalwareOnlyAlt = 4;
