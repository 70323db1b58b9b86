/*
 * Follows handles through moves, self-reset, replacement and release, recording each close to show
 * which are closed, and how often.
 */
#include "base/UniqueHandle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> closed;

struct CountedPolicy {
    using Handle = int;
    static Handle invalid() { return -1; }
    static void close(Handle handle) { closed.push_back(handle); }
};
using Counted = UniqueHandle<CountedPolicy>;

TEST(UniqueHandle, ClosesEachHandleOnceWhateverPathItTakes)
{
    closed.clear();
    {
        Counted a(1);
        Counted b(std::move(a));
        EXPECT_FALSE(a);
        a = std::move(b);
        EXPECT_FALSE(b);
        a.reset(a.get()); // the handle it owns: kept open
        EXPECT_TRUE(a);
        a.reset(2);
        // Only 1 is closed so far: the moves passed it along and the self-reset kept it open.
        EXPECT_EQ(closed, std::vector<int>{1});
        Counted none;
        EXPECT_FALSE(none.valid());
        EXPECT_EQ(Counted(3).release(), 3);
    }
    // 2 closes when a leaves the scope, while 3 was released and is never closed.
    EXPECT_EQ(closed, (std::vector<int>{1, 2}));
}

} // namespace
