// A change tried in a child: what it did there never reaches this process,
// and how it ended comes back, down to an abort.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "ChildTrial.h"

namespace {

using offline::TrialEnd;

TEST(ChildTrial, TellsHowTheChangeEndedAndKeepsItsMemoryToItself)
{
    int touched = 0;
    struct Case {
        const char* what;
        std::function<bool()> change;
        TrialEnd end;
        int error;
    };
    const Case cases[] = {
        {"completed", [&] { return ++touched, true; }, TrialEnd::Completed, 0},
        {"failed", [&] { return ++touched, errno = EFAULT, false; }, TrialEnd::Failed, EFAULT},
        {"aborted", [&]() -> bool { ++touched, std::abort(); }, TrialEnd::Stopped, SIGABRT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const offline::TrialResult result = offline::tryInChild(c.change);
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.error, c.error);
    }
    EXPECT_EQ(touched, 0);
}

} // namespace
