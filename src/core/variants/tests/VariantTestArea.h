#pragma once
// What the H/I and K tests share: the handler tests' sample and scratch
// directories and log capture, one instance of every handler in the
// cleaner's order, factory specs of every generation, and the entry point's
// file offset of a sample.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pe/PeImage.h"
#include "streams/GenericMemoryStream.h"
#include "testsupport/Factory.h"
#include "variants/MorbaneVariantBasic.h"
#include "variants/MorbaneVariantHI.h"
#include "variants/MorbaneVariantJ.h"
#include "variants/MorbaneVariantK.h"
#include "variants/VariantHandlers.h"
#include "variants/tests/HandlerArea.h"

namespace varianttest {

class VariantArea : public HandlerArea {
protected:
    // The handler that the cleaner's order gives the file to (-1: none):
    // 0 basic, 1 H/I, 2 J, 3 K.
    int claimant(const std::wstring& path)
    {
        const size_t found = firstDetecting(cleanerOrder_, path);
        EXPECT_TRUE(scratchEntries().empty()) << "detect left a scratch file";
        return found == kNoVariantHandler ? -1 : static_cast<int>(found);
    }

    MorbaneVariantBasic basic_;
    MorbaneVariantHI hi_;
    MorbaneVariantJ j_;
    MorbaneVariantK k_;
    const std::vector<std::unique_ptr<IMorbaneVariant>> cleanerOrder_ = makeVariantHandlers();
};

inline factory::SampleSpec specOf(factory::Generation g, uint64_t seed, const std::wstring& hostName = L"victim.exe")
{
    factory::SampleSpec recipe;
    recipe.generation = g;
    recipe.seed = seed;
    recipe.layout = 1;
    recipe.host = factory::makeHostProgram(seed * 13 + 5, hostName, 0x1800 + 0x151 * uint32_t(seed % 7));
    return recipe;
}

// A sample the factory must build.
inline factory::Sample sampleOf(const std::optional<factory::Sample>& s)
{
    EXPECT_TRUE(s.has_value()) << "the factory built no sample";
    return s ? *s : factory::Sample();
}

// File offset of the entry point, by the project's own parser.
inline uint32_t entryOffsetOf(std::vector<uint8_t> file)
{
    streams::MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    PeImage image(&stream);
    return image.rvaToOffset(static_cast<int32_t>(image.ntHeaders().OptionalHeader.AddressOfEntryPoint));
}

} // namespace varianttest
