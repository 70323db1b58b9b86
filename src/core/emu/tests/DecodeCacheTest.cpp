// The decode cache must give exactly what the decoder gives, field by field,
// including the ModRM fields an instruction without a ModRM byte leaves as
// they were, and must notice changed bytes at a known address.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "emu/DecodeCache.h"

namespace {

void ExpectSameArgument(const Disasm_Argument& a, const Disasm_Argument& b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.addressSize32, b.addressSize32);
    EXPECT_EQ(a.segment, b.segment);
    EXPECT_EQ(a.base, b.base);
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.displacementKind, b.displacementKind);
    EXPECT_EQ(a.value, b.value);
}

bool ExpectSame(const DecodedInstruction& a, const DecodedInstruction& b)
{
    EXPECT_EQ(a.segmentOverride, b.segmentOverride);
    EXPECT_EQ(a.operandSizePrefix, b.operandSizePrefix);
    EXPECT_EQ(a.addressSizePrefix, b.addressSizePrefix);
    EXPECT_EQ(a.lockPrefix, b.lockPrefix);
    EXPECT_EQ(a.lockable, b.lockable);
    EXPECT_EQ(a.repeatPrefix, b.repeatPrefix);
    EXPECT_EQ(a.mandatoryPrefix, b.mandatoryPrefix);
    EXPECT_EQ(a.mnemonic, b.mnemonic);
    EXPECT_EQ(a.accessFlags, b.accessFlags);
    for (int i = 0; i < 3; ++i)
        ExpectSameArgument(a.operands[i], b.operands[i]);
    EXPECT_EQ(a.opcode - a.start, b.opcode - b.start);
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.modrmReg, b.modrmReg);
    EXPECT_EQ(a.addressingForm, b.addressingForm);
    EXPECT_EQ(a.modrmRm, b.modrmRm);
    EXPECT_EQ(a.base, b.base);
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.displacementKind, b.displacementKind);
    EXPECT_EQ(a.defaultSegment, b.defaultSegment);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.displacement, b.displacement);
    EXPECT_EQ(a.tableFlags, b.tableFlags);
    return !::testing::Test::HasFailure();
}

TEST(DecodeCache, SameResultsAsTheDecoder)
{
    std::mt19937 random(7);
    // A few code buffers at a few addresses (some sharing a cache slot),
    // decoded in random order while their bytes are sometimes changed.
    std::vector<std::vector<uint8_t>> code(48, std::vector<uint8_t>(32));
    for (auto& c : code)
        for (uint8_t& b : c)
            b = uint8_t(random());
    std::vector<uint32_t> addresses(code.size());
    for (size_t i = 0; i < addresses.size(); ++i)
        addresses[i] = 0x401000 + uint32_t(i % 16) * 7 + uint32_t(i / 16) * 0x200;

    DecodedInstruction reference;
    DecodedInstruction cached;
    DecodeCache cache;
    uint8_t referenceBytes[32];
    uint8_t cachedBytes[32];
    int valid = 0;
    for (int n = 0; n < 200000; ++n) {
        const size_t i = random() % code.size();
        if (random() % 16 == 0)
            code[i][random() % 20] = uint8_t(random()); // rewritten code
        std::memcpy(referenceBytes, code[i].data(), 32);
        std::memcpy(cachedBytes, code[i].data(), 32);
        reference.Decode(referenceBytes);
        cache.Decode(cached, cachedBytes, addresses[i]);
        valid += reference.mnemonic != MN_INVALID;
        ASSERT_TRUE(ExpectSame(reference, cached)) << "decode " << n;
        EXPECT_EQ(cached.start, cachedBytes);
    }
    EXPECT_GT(valid, 100000);
}

} // namespace
