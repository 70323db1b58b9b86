// The K signature over a hand-assembled stub: all nine forms within the
// first 48 bytes, the key load first, and the LEA address strictly inside
// the entry section.

#include <gtest/gtest.h>

#include <vector>

#include "variants/KSignature.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kCodeStart = 0x401000, kCodeEnd = 0x408000;

// One instruction of each form, in signature order.
const std::vector<Bytes> kForms = {
    {0xB8, 0x78, 0x56, 0x34, 0x12},       // mov eax, 0x12345678
    {0x89, 0xC1},                         // mov ecx, eax
    {0x90},                               // nop
    {0x8D, 0x15, 0x00, 0x20, 0x40, 0x00}, // lea edx, [0x402000]
    {0x87, 0x1A},                         // xchg [edx], ebx (register first)
    {0x31, 0xC0},                         // xor eax, eax
    {0x83, 0xC2, 0x04},                   // add edx, 4
    {0x81, 0xF9, 0x00, 0x08, 0x00, 0x00}, // cmp ecx, 0x800
    {0x7C, 0xF0},                         // jl
};

// The forms in order with form `without` (1-based) replaced by INT3s, the
// last one starting at lastAt when given, INT3 padding to 64 bytes.
Bytes stub(uint32_t without = 0, uint32_t lastAt = 0)
{
    Bytes out;
    for (uint32_t i = 0; i < kForms.size(); ++i) {
        if (i + 1 == kForms.size() && lastAt)
            out.resize(lastAt, 0x90);
        if (i + 1 == without)
            out.insert(out.end(), kForms[i].size(), 0xCC);
        else
            out.insert(out.end(), kForms[i].begin(), kForms[i].end());
    }
    out.resize(64, 0xCC);
    return out;
}

KSignatureScan scan(const Bytes& code)
{
    return scanKSignature(code.data(), static_cast<uint32_t>(code.size()), kCodeStart, kCodeEnd);
}

} // namespace

TEST(KSignatureTest, AllNineFormsAreNeeded)
{
    const KSignatureScan all = scan(stub());
    EXPECT_TRUE(all.matched);
    EXPECT_EQ(all.codeVaCandidate, 0x402000u);
    for (uint32_t form = 1; form <= kKSignatureForms; ++form)
        EXPECT_FALSE(scan(stub(form)).matched) << "form " << form << " missing";
}

TEST(KSignatureTest, FormsCountOnlyWithinFortyEightBytesAndAfterTheKeyLoad)
{
    EXPECT_TRUE(scan(stub(0, 0x2F)).matched) << "JL starting at byte 47";
    EXPECT_FALSE(scan(stub(0, 0x30)).matched) << "JL starting at byte 48";

    // The key load present, but second: the scan ends at once.
    Bytes swapped = kForms[1];
    for (uint32_t i = 0; i < kForms.size(); ++i)
        if (i != 1)
            swapped.insert(swapped.end(), kForms[i].begin(), kForms[i].end());
    swapped.resize(64, 0xCC);
    EXPECT_FALSE(scan(swapped).matched);
}

TEST(KSignatureTest, CandidateIsTheLastLeaStrictlyInsideTheSection)
{
    struct Case {
        uint32_t address;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x401000, 0}, {0x401001, 0x401001}, {0x407FFF, 0x407FFF}, {0x408000, 0}, {0, 0},
    };
    for (const Case& c : cases) {
        Bytes code = stub();
        for (int i = 0; i < 4; ++i)
            code[10 + i] = static_cast<uint8_t>(c.address >> (8 * i));
        const KSignatureScan s = scan(code);
        EXPECT_TRUE(s.matched) << "the LEA form counts whatever its address";
        EXPECT_EQ(s.codeVaCandidate, c.expected) << std::hex << c.address;
    }
    // A second LEA replaces the first.
    Bytes twice = stub();
    const Bytes second = {0x8D, 0x05, 0x00, 0x30, 0x40, 0x00}; // lea eax, [0x403000]
    twice.insert(twice.begin() + 29, second.begin(), second.end());
    EXPECT_EQ(scan(twice).codeVaCandidate, 0x403000u);
}
