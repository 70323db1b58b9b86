// The basic handler's detect and clean on arbitrary files.

#include "VariantTarget.h"
#include "variants/MorbaneVariantBasic.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Scratch::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MorbaneVariantBasic handler;
    fuzz::runVariant(handler, data, size);
    return 0;
}
