#include "testsupport/Factory.h"

#include "testsupport/BasicLayouts.h"
#include "testsupport/GenerationBasic.h"
#include "testsupport/GenerationJ.h"

namespace factory {

namespace {

struct GenerationRow {
    Generation generation;
    const char* name;
    uint32_t layouts; // 0: not implemented yet
};

constexpr GenerationRow kGenerations[] = {
    {Generation::Basic, "basic", kBasicLayoutCount},
    {Generation::H, "h", 0},
    {Generation::I, "i", 0},
    {Generation::K, "k", 0},
    {Generation::J, "j", kJLayoutCount},
};

} // namespace

std::optional<Sample> makeSample(const SampleSpec& spec)
{
    switch (spec.generation) {
    case Generation::Basic:
        return makeBasicSample(spec);
    case Generation::J:
        return makeJSample(spec);
    default:
        return std::nullopt; // H, I and K: writers to come beside GenerationBasic
    }
}

const char* generationName(Generation g)
{
    for (const GenerationRow& row : kGenerations)
        if (row.generation == g)
            return row.name;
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
