#pragma once
// The cleaner's verdict for one file: the first of its handlers (made by
// makeVariantHandlers, in its order) whose detect answers yes. Shared by
// the false-positive check over the real-PE corpus and the scan benchmark.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "variants/IMorbaneVariant.h"
#include "variants/VariantHandlers.h"

namespace corpusscan {

constexpr const char* kHandlerNames[] = {"basic", "H/I", "J", "K"};
constexpr size_t kNoHandler = ~size_t(0);

// Index of the first handler that recognises the file, or kNoHandler.
inline size_t firstDetecting(const std::vector<std::unique_ptr<IMorbaneVariant>>& handlers, const std::wstring& path)
{
    for (size_t i = 0; i < handlers.size(); ++i)
        if (handlers[i]->detect(path))
            return i;
    return kNoHandler;
}

} // namespace corpusscan
