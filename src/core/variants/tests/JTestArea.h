#pragma once
// What the J handler's tests share: the handler tests' directories and log
// (HandlerArea), one J and one basic handler, and the factory's J samples.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testsupport/Factory.h"
#include "testsupport/GenerationJ.h"
#include "testsupport/SampleWriter.h"
#include "variants/MorbaneVariantBasic.h"
#include "variants/MorbaneVariantJ.h"
#include "variants/tests/HandlerArea.h"

namespace jtest {

using varianttest::CleanResult;

inline factory::SampleSpec jSpec(uint64_t seed, uint32_t layout, const std::wstring& hostName = L"victim.exe")
{
    factory::SampleSpec recipe;
    recipe.generation = factory::Generation::J;
    recipe.seed = seed;
    recipe.layout = layout;
    recipe.host = factory::makeHostProgram(seed * 11 + 5, hostName, 0x1600 + 0x123 * uint32_t(seed % 5));
    return recipe;
}

inline factory::Sample makeJ(const factory::SampleSpec& recipe, const factory::JOptions& options,
                             factory::JFacts* facts = nullptr)
{
    std::optional<factory::Sample> s = factory::makeJSample(recipe, options, facts);
    if (!s) {
        ADD_FAILURE() << "the factory built no J sample for seed " << recipe.seed;
        return factory::Sample();
    }
    return *s;
}

class JArea : public varianttest::HandlerArea {
protected:
    using HandlerArea::clean;
    using HandlerArea::detect;
    bool detect(const std::wstring& path) { return detect(handler_, path); }
    CleanResult clean(const std::wstring& path) { return clean(handler_, path); }

    // Detects and cleans a J sample written as name, and checks that the
    // host comes back byte for byte under its stored name.
    void expectRestored(const factory::Sample& s, const std::wstring& name)
    {
        const std::wstring path = put(name, s.file);
        EXPECT_TRUE(detect(path));
        const CleanResult c = clean(path);
        EXPECT_TRUE(c.result);
        EXPECT_TRUE(c.handled);
        EXPECT_TRUE(c.hostRestored);
        EXPECT_EQ(bytesOf(sampleFile(s.restoredName)), s.restoredBytes);
        EXPECT_EQ(bytesOf(path), s.file) << "the infected file itself stays untouched";
    }

    MorbaneVariantJ handler_;
    MorbaneVariantBasic basic_;
};

} // namespace jtest
