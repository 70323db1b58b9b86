#pragma once
// One input of a variant handler's target: the input is written as a file
// in the scratch folder and handed to the handler's detect and then its
// clean (also when detect said no: clean must cope with any file). The
// handler object is kept for the whole run, as the cleaner keeps it. After
// both calls no scratch file may remain; hosts restored beside the input
// are removed.

#include <cstddef>
#include <cstdint>

#include "FuzzScratch.h"
#include "variants/IMorbaneVariant.h"

namespace fuzz {

inline void runVariant(IMorbaneVariant& handler, const uint8_t* data, size_t size)
{
    Scratch& scratch = Scratch::instance();
    const std::wstring path = scratch.writeInput(data, size);
    handler.detect(path);
    scratch.requireNoScratchFiles();
    bool hostRestored = false, reserved = false, handled = false;
    handler.clean(path, &hostRestored, &reserved, &handled);
    if (reserved)
        __builtin_trap();
    scratch.requireNoScratchFiles();
    scratch.clearInputs();
}

} // namespace fuzz
