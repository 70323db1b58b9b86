/*
 * Checks that two reads of the counter around a busy loop come out strictly increasing.
 */
#include "base/TimeStampCounter.h"

#include <gtest/gtest.h>

TEST(TimeStampCounter, Advances)
{
    uint64_t first = readTimeStampCounter();
    volatile uint64_t sink = 0;
    for (int i = 0; i < 100000; ++i)
        sink += uint64_t(i);
    uint64_t second = readTimeStampCounter();
    EXPECT_GT(second, first);
}
