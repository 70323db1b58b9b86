// The micro-emulator running arbitrary code with the basic handler's
// set-up: the handler opens an image whose code section is the input, and
// its own decryptCode copies the start of the code section into the scratch
// file and runs the entry code over it with its hook, as it does for each
// layout of a suspect file.

#include <cstddef>
#include <cstdint>

#include "EmuInput.h"
#include "FuzzScratch.h"
#include "variants/MorbaneVariantBasic.h"

namespace {

class BasicSetup : public MorbaneVariantBasic {
public:
    void run(const std::wstring& path, uint8_t selector)
    {
        const InfectionLayout* table = nullptr;
        const uint32_t count = layouts(&table);
        const InfectionLayout& layout = table[selector % count];
        filePath = path;
        largeCompareSeen = false;
        outerKey = 0;
        trackingLoad = false;
        trackedRegister = kNoRegister;
        if (open(false)) {
            uint32_t codeVa = 0;
            decryptCode((layout.stubLength & 0xFFFF) + kRecordAreaSize, &codeVa);
        }
        close();
    }
};

} // namespace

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
    fuzz::Scratch& scratch = fuzz::Scratch::instance();
    const std::wstring path = scratch.writeInput(input.file.data(), input.file.size());

    static BasicSetup handler;
    handler.run(path, input.selector);
    scratch.requireNoScratchFiles();
    scratch.clearInputs();
    return 0;
}
