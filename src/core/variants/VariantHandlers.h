#pragma once
// The four variant handlers in the order the cleaner asks them: basic, H/I,
// J, K. The first that recognises a file handles it.

#include <memory>
#include <vector>

#include "variants/IMorbaneVariant.h"

std::vector<std::unique_ptr<IMorbaneVariant>> makeVariantHandlers();
