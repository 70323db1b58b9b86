// Every generation's files go to their own handler when the handlers are
// asked in the cleaner's order (basic, H/I, J, K): the H/I and K handlers
// claim no file of another generation, and no earlier handler claims theirs.

#include "variants/tests/VariantTestArea.h"

using namespace varianttest;
using factory::Generation;

TEST_F(VariantArea, EachGenerationIsClaimedByItsOwnHandler)
{
    struct Row {
        Generation generation;
        int handler; // position in the cleaner's order
    };
    const Row rows[] = {
        {Generation::Basic, 0}, {Generation::H, 1}, {Generation::I, 1}, {Generation::J, 2}, {Generation::K, 3},
    };
    int n = 0;
    for (const Row& row : rows) {
        for (uint32_t layout = 1; layout <= factory::layoutCount(row.generation); ++layout) {
            for (uint64_t seed : {uint64_t(3 + layout), uint64_t(0x7700 + layout)}) {
                for (bool alone : {false, true}) {
                    factory::SampleSpec recipe = specOf(row.generation, seed);
                    recipe.layout = layout;
                    recipe.malwareOnly = alone;
                    const factory::Sample s = sampleOf(factory::makeSampleTryingSeeds(recipe));
                    const std::wstring file = put(L"claim" + std::to_wstring(n++) + L".exe", s.file);
                    EXPECT_EQ(claimant(file), row.handler)
                        << factory::generationName(row.generation) << " layout " << layout << " seed " << seed
                        << (alone ? " malware only" : "");
                }
            }
        }
    }
}
