// The walks' subfolder rule: the one-level limit first, then links, then
// the depth bound.

#include "engine/WalkRules.h"

#include <gtest/gtest.h>

namespace {

using engine::SubfolderStep;
using engine::subfolderStep;

TEST(WalkRules, SubfolderSteps)
{
    struct Case {
        bool link;
        unsigned depth;
        bool limit;
        SubfolderStep step;
    };
    const Case cases[] = {
        {false, 0, false, SubfolderStep::Enter},
        {false, 0, true, SubfolderStep::Enter},
        {false, 1, true, SubfolderStep::NotEntered},
        // A link below a profile's first level is not even looked at.
        {true, 1, true, SubfolderStep::NotEntered},
        {true, 0, true, SubfolderStep::LinkSkipped},
        {true, 300, false, SubfolderStep::LinkSkipped},
        {false, engine::kMaxWalkDepth - 1, false, SubfolderStep::Enter},
        {false, engine::kMaxWalkDepth, false, SubfolderStep::TooDeep},
    };
    for (const Case& c : cases)
        EXPECT_EQ(subfolderStep(c.link, c.depth, c.limit), c.step) << c.link << " " << c.depth << " " << c.limit;
}

} // namespace
