/*
 * Turns a sample recipe into bytes by handing it to the builder of its generation, and maps each
 * generation to its name and layout count through one table. makeSampleTryingSeeds wraps
 * makeSample in a loop over seeds. The three lookups scan kGenerations in row order and return the
 * first match.
 */
#include "testsupport/Factory.h"

#include "testsupport/BasicLayouts.h"
#include "testsupport/GenerationBasic.h"
#include "testsupport/GenerationHI.h"
#include "testsupport/GenerationJ.h"
#include "testsupport/GenerationK.h"

namespace factory {

namespace {

struct GenerationRow {
    Generation generation;
    const char* name;
    uint32_t layouts; // 0: not implemented yet
};

constexpr GenerationRow kGenerations[] = {
    {Generation::Basic, "basic", kBasicLayoutCount},
    {Generation::H, "h", 1},
    {Generation::I, "i", 1},
    {Generation::K, "k", 1},
    {Generation::J, "j", kJLayoutCount},
};

} // namespace

std::optional<Sample> makeSample(const SampleSpec& recipe)
{
    switch (recipe.generation) {
    case Generation::Basic: return makeBasicSample(recipe);
    case Generation::H:
    case Generation::I: return makeHiSample(recipe);
    case Generation::K: return makeKSample(recipe);
    case Generation::J: return makeJSample(recipe);
    }
    // Reached only for a value outside the five listed enumerators.
    return std::nullopt;
}

std::optional<Sample> makeSampleTryingSeeds(SampleSpec recipe)
{
    // Tries seed, seed + 1000, … seed + 63000 (wrapping as uint64) and returns the first built
    // sample. A recipe that fails on every seed, such as an out-of-range layout, costs all 64
    // calls.
    for (int tries = 0; tries < 64; ++tries, recipe.seed += 1000)
        if (std::optional<Sample> sample = makeSample(recipe))
            return sample;
    return std::nullopt;
}

const char* generationName(Generation g)
{
    for (const GenerationRow& row : kGenerations)
        if (row.generation == g)
            return row.name;
    // An unlisted generation yields an empty string, never a null pointer.
    return "";
}

std::optional<Generation> generationFromName(const std::string& name)
{
    for (const GenerationRow& row : kGenerations)
        if (name == row.name)
            return row.generation;
    return std::nullopt;
}

uint32_t layoutCount(Generation g)
{
    for (const GenerationRow& row : kGenerations)
        if (row.generation == g)
            return row.layouts;
    return 0;
}

} // namespace factory
