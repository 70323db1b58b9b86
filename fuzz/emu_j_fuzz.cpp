// The micro-emulator running arbitrary code with the J handler's set-ups:
// the input is the code section of an image (fuzz/EmuInput.h), and the
// handler's own detect (the shape-counting run of 40,000 instructions) and
// clean (the run to the call through a register, the stage-two search, the
// block decryption and the capture run) emulate it exactly as they do a
// suspect file. The handler lives for the whole run, so layouts it learns
// stay in its table, as in the program.

#include <cstddef>
#include <cstdint>

#include "EmuInput.h"
#include "VariantTarget.h"
#include "variants/MorbaneVariantJ.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Scratch::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::EmuInput input;
    if (!fuzz::makeEmuImage(data, size, input))
        return 0;
    static MorbaneVariantJ handler;
    fuzz::runVariant(handler, input.file.data(), input.file.size());
    return 0;
}
