#pragma once
// The layouts of the J generation: one process-wide list shared by every
// file the handler sees. It starts with the six known builds, each given by
// the RVA X of its record, and grows by one entry for every new X that a
// file reveals; it is never emptied.

#include <cstdint>
#include <vector>

#include "variants/InfectionLayout.h"

constexpr uint32_t kJInitialRecordRvas[] = {0x189F, 0x18E8, 0x18A3, 0x18BA, 0x18A8, 0x18D0};

// The record at X: partB +0, kind +4, partA +8, nameLength +12,
// hostSize +16, hostKey +28; no second-stage code before it.
constexpr InfectionLayout JLayoutOf(uint32_t x)
{
    //      stub  partA  partB  kind   nameLen  hostSz   hostKey  extra
    return {0, x + 8, x, x + 4, x + 12, x + 16, x + 28, 0};
}

std::vector<InfectionLayout>& JLayoutTable();

// Index of the entry for X, appending it when the table has none.
int32_t FindOrAddJLayout(uint32_t x);
