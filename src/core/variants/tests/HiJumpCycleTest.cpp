// The H/I jump-chain walk on chains whose jumps form a cycle: such a walk
// never reaches a stub and must end (a K-generation file, whose stub jumps
// back within its first bytes, once kept the H/I clean looping forever).

#include <gtest/gtest.h>

#include <vector>

#include "variants/HiStubStart.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEntry = 0x1000;

Bytes padded(Bytes code)
{
    code.resize(0x800, 0x90);
    return code;
}

Bytes at(Bytes code, size_t offset, const Bytes& piece)
{
    std::copy(piece.begin(), piece.end(), code.begin() + offset);
    return code;
}

} // namespace

TEST(HiJumpCycleTest, ACycleOfJumpsLeadsToNoStub)
{
    struct Case {
        const char* name;
        Bytes code;
        uint32_t expected;
    };
    const Case cases[] = {
        {"jump to itself at the entry point", padded({0xEB, 0xFE}), 0},
        {"two jumps that take turns", at(padded({0xEB, 0x10}), 0x12, {0xEB, 0xEC}), 0},
        {"a cycle reached after a few instructions",
         at(padded({0x90, 0x90, 0xEB, 0x40}), 0x3FC, {0xE9, 0x43, 0xFC, 0xFF, 0xFF}), 0},
        // jmp +0x40; at 0x42: jmp back to 0x30; at 0x30: jmp far.
        {"a backward jump inside the window still leads on",
         at(at(padded({0xEB, 0x40}), 0x42, {0xEB, 0xEC}), 0x30, {0xE9, 0xCB, 0xEF, 0x01, 0x00}), 0x20000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findStubStart(c.code.data(), static_cast<uint32_t>(c.code.size()), kEntry), c.expected) << c.name;
}
