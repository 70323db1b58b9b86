/*
 * Builds the four handlers in the cleaner's order and finds the first whose detect recognises a
 * file. The path overload opens the file once, and each handler in turn reads it through a
 * HeldFileLoan.
 */
#include "variants/VariantHandlers.h"

#include "variants/MorbaneVariantBasic.h"
#include "variants/MorbaneVariantHI.h"
#include "variants/MorbaneVariantJ.h"
#include "variants/MorbaneVariantK.h"

std::vector<std::unique_ptr<IMorbaneVariant>> makeVariantHandlers()
{
    std::vector<std::unique_ptr<IMorbaneVariant>> handlers;
    handlers.push_back(std::make_unique<MorbaneVariantBasic>());
    handlers.push_back(std::make_unique<MorbaneVariantHI>());
    handlers.push_back(std::make_unique<MorbaneVariantJ>());
    handlers.push_back(std::make_unique<MorbaneVariantK>());
    return handlers;
}

size_t firstDetecting(const std::vector<std::unique_ptr<IMorbaneVariant>>& handlers, const std::wstring& path)
{
    // One open file for all four, as the cleaner gives them; a file that
    // cannot be opened is recognised by none.
    const std::unique_ptr<streams::FileView> file = streams::FileView::open(path.c_str());
    // A file that cannot be opened gets kNoVariantHandler without asking any handler.
    return file ? firstDetecting(handlers, *file, path) : kNoVariantHandler;
}

size_t firstDetecting(const std::vector<std::unique_ptr<IMorbaneVariant>>& handlers, streams::FileView& file,
                      const std::wstring& path)
{
    for (size_t i = 0; i < handlers.size(); ++i) {
        if (!handlers[i])
            continue;
        // The loan ends at the end of each pass, including the one that returns, so no handler
        // keeps the file afterwards.
        const HeldFileLoan loan(*handlers[i], &file);
        if (handlers[i]->detect(path))
            return i;
    }
    return kNoVariantHandler;
}
