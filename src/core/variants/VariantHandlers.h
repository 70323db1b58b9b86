#pragma once
// The four variant handlers in the order the cleaner asks them: basic, H/I,
// J, K. The first that recognises a file handles it.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "variants/IMorbaneVariant.h"

std::vector<std::unique_ptr<IMorbaneVariant>> makeVariantHandlers();

// The handlers' names in that order, for reports.
constexpr const char* kVariantHandlerNames[] = {"basic", "H/I", "J", "K"};

constexpr size_t kNoVariantHandler = ~size_t(0);

// The verdict on one file: the index of the first handler whose detect
// recognises it (an empty slot is passed over), or kNoVariantHandler.
size_t firstDetecting(const std::vector<std::unique_ptr<IMorbaneVariant>>& handlers, const std::wstring& path);
