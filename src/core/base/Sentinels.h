#pragma once
// The values that stand for "none" where a call answers with a number,
// written once so that the layers that pass them on agree.

#include <cstdint>

// No position or size: a failed seek, an unknown file length.
constexpr uint64_t kInvalidPosition = ~uint64_t(0);

// No index, offset or length: no such section, region, address or name.
constexpr uint32_t kNotFound = 0xFFFFFFFFu;
