// The walks' subfolder rule: the one-level limit first, then links, then
// the depth bound; and how often a walk says what it did not enter.

#include "engine/WalkRules.h"

#include <gtest/gtest.h>

#include "EngineFakes.h"
#include "log/Log.h"

namespace {

using engine::SubfolderStep;
using engine::subfolderStep;
using enginetest::FakeSink;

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

TEST(WalkRules, EachLinkOnceARunTheDepthBoundOnceAPhase)
{
    FakeSink sink;
    engine::WalkNotices notices;
    const std::wstring link = std::wstring(kLogWarning) + L"Skipping a link (reparse point), not followed: '";
    const std::wstring deep = std::wstring(kLogWarning) + L"Folder nested too deep, not walked: '";
    notices.linkSkipped(sink, L"C:\\a\\jump");
    notices.linkSkipped(sink, L"C:\\a\\jump");
    notices.linkSkipped(sink, L"C:\\a\\other");
    notices.tooDeep(sink, L"C:\\d\\x");
    notices.tooDeep(sink, L"C:\\d\\y");
    // The cleaning phase walks the same folders again.
    notices.startPhase();
    notices.linkSkipped(sink, L"C:\\a\\jump");
    notices.tooDeep(sink, L"C:\\d\\x");
    const std::vector<std::wstring> expected = {
        link + L"C:\\a\\jump'",
        link + L"C:\\a\\other'",
        deep + L"C:\\d\\x'",
        deep + L"C:\\d\\x'",
    };
    EXPECT_EQ(sink.lines, expected);
}

} // namespace
