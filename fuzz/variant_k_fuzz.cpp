// The K handler's detect and clean on arbitrary files.

#include "VariantTarget.h"
#include "variants/MorbaneVariantK.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Scratch::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MorbaneVariantK handler;
    fuzz::runVariant(handler, data, size);
    return 0;
}
