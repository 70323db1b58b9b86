#pragma once
// The four variant handlers as the cleaner keeps them, created once in its
// order (basic, H/I, J, K), and the verdict it reaches for one file: the
// first handler whose detect answers yes. Shared by the false-positive
// check over the real-PE corpus and the scan benchmark.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "variants/IMorbaneVariant.h"
#include "variants/MorbaneVariantBasic.h"
#include "variants/MorbaneVariantHI.h"
#include "variants/MorbaneVariantJ.h"
#include "variants/MorbaneVariantK.h"

namespace corpusscan {

constexpr const char* kHandlerNames[] = {"basic", "H/I", "J", "K"};
constexpr size_t kNoHandler = ~size_t(0);

inline std::vector<std::unique_ptr<IMorbaneVariant>> makeHandlers()
{
    std::vector<std::unique_ptr<IMorbaneVariant>> handlers;
    handlers.push_back(std::make_unique<MorbaneVariantBasic>());
    handlers.push_back(std::make_unique<MorbaneVariantHI>());
    handlers.push_back(std::make_unique<MorbaneVariantJ>());
    handlers.push_back(std::make_unique<MorbaneVariantK>());
    return handlers;
}

// Index of the first handler that recognises the file, or kNoHandler.
inline size_t firstDetecting(const std::vector<std::unique_ptr<IMorbaneVariant>>& handlers, const std::wstring& path)
{
    for (size_t i = 0; i < handlers.size(); ++i)
        if (handlers[i]->detect(path))
            return i;
    return kNoHandler;
}

} // namespace corpusscan
