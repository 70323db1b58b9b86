/*
 * Checks the le loads and stores against written-out byte lists, at an odd address and at buffer
 * offsets.
 */
#include "bytes/LittleEndian.h"

#include <cstring>

#include <gtest/gtest.h>

TEST(LittleEndian, LowByteFirstAtAnyAlignment)
{
    const uint8_t raw[] = {0xAA, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    // raw + 1 is an odd address, and 0x88 is read as the lowest byte.
    EXPECT_EQ(le::load16(raw + 1), 0x7788);
    EXPECT_EQ(le::load32(raw + 1), 0x55667788u);
    EXPECT_EQ(le::load64(raw + 1), 0x1122334455667788ull);

    uint8_t out[9] = {};
    le::store64(out + 1, 0x1122334455667788ull);
    EXPECT_EQ(0, std::memcmp(out + 1, raw + 1, 8));
    EXPECT_EQ(out[0], 0);
    // These overwrite bytes 0..5 of out, including part of the 64-bit value just stored; stored
    // lists the bytes expected there.
    le::store16(out, 0xBEEF);
    le::store32(out + 2, 0xFEEDF00Du);
    const uint8_t stored[] = {0xEF, 0xBE, 0x0D, 0xF0, 0xED, 0xFE};
    EXPECT_EQ(0, std::memcmp(out, stored, sizeof stored));
}

TEST(LittleEndian, BuffersGrowAndAreWrittenAtAnOffset)
{
    std::vector<uint8_t> code;
    le::append16(code, 0x0201);
    le::append32(code, 0x06050403);
    const std::vector<uint8_t> tail = le::bytesOf32(0x0A090807);
    code.insert(code.end(), tail.begin(), tail.end());
    EXPECT_EQ(code, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // The stores land over appended bytes and leave bytes 2..5 as append32 wrote them.
    le::store32(code, 6, 0xDDCCBBAA);
    le::store16(code, 0, 0x1234);
    EXPECT_EQ(le::load32(code, 6), 0xDDCCBBAAu);
    EXPECT_EQ(le::load16(code, 0), 0x1234);
    EXPECT_EQ(le::load32(code, 2), 0x06050403u);
}
