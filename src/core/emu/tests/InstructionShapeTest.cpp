#include <gtest/gtest.h>

#include <vector>

#include "emu/InstructionShape.h"

namespace {

std::vector<uint8_t> repeatInstruction(const std::vector<uint8_t>& instruction, size_t times, size_t tail)
{
    std::vector<uint8_t> code;
    for (size_t i = 0; i < times; ++i)
        code.insert(code.end(), instruction.begin(), instruction.end());
    code.insert(code.end(), tail, 0x90);
    return code;
}

uint32_t count(const std::vector<uint8_t>& code, const OperandPredicate& predicate)
{
    return CountMatchingInstructions(code.data(), code.size(), predicate);
}

TEST(InstructionShapeTest, CountsOperandShapesOverExactlyOneHundredInstructions)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> instruction;
        uint32_t immediates;
        uint32_t registers;
    };
    const Case cases[] = {
        {"mov eax, 0x20000", {0xB8, 0x00, 0x00, 0x02, 0x00}, 100, 0},
        {"mov eax, 0xFFFF", {0xB8, 0xFF, 0xFF, 0x00, 0x00}, 0, 0},
        {"mov eax, 0x10000", {0xB8, 0x00, 0x00, 0x01, 0x00}, 100, 0},
        {"add eax, -1", {0x83, 0xC0, 0xFF}, 100, 0},
        {"mov al, 0xFF", {0xB0, 0xFF}, 0, 0},
        {"xor eax, eax", {0x31, 0xC0}, 0, 100},
        {"xor [eax], eax", {0x31, 0x00}, 0, 0},
        {"mov cl, dl", {0x88, 0xD1}, 0, 100},
        {"invalid byte", {0x0F, 0x04}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto code = repeatInstruction(c.instruction, 100, 16);
        EXPECT_EQ(count(code, IsRegisterImmediateAbove16Bits), c.immediates);
        EXPECT_EQ(count(code, IsRegisterRegister), c.registers);
    }
}

TEST(InstructionShapeTest, ShortBuffersAndLongInstructionsGiveZero)
{
    // 99 instructions and then fewer than 17 bytes: no verdict.
    auto code = repeatInstruction({0x31, 0xC0}, 99, 0);
    code.insert(code.end(), 16, 0x00);
    EXPECT_EQ(count(code, IsRegisterRegister), 0u);
    // One byte more and the 100th instruction starts 17 bytes before the end.
    code.push_back(0x00);
    EXPECT_EQ(count(code, IsRegisterRegister), 99u);
    // Twenty operand-size prefixes: the next decode is 20 bytes long.
    std::vector<uint8_t> prefixes(20, 0x66);
    prefixes.push_back(0x90);
    const auto run = repeatInstruction(prefixes, 10, 32);
    EXPECT_EQ(count(run, IsRegisterRegister), 0u);
    EXPECT_EQ(CountMatchingInstructions(nullptr, 1000, IsRegisterRegister), 0u);
    EXPECT_EQ(count(code, OperandPredicate{}), 0u);
}

TEST(InstructionShapeTest, NeverReadsPastTheBuffer)
{
    // The 100th decode starts exactly 17 bytes before the end, on prefixes
    // that would lead the decoder past the end: it decodes a padded copy
    // (a sanitizer build checks the heap buffer), and the result is too
    // long to count.
    auto code = repeatInstruction({0x31, 0xC0}, 99, 0);
    code.insert(code.end(), 17, 0x66);
    EXPECT_EQ(count(code, IsRegisterRegister), 0u);
    code[code.size() - 17] = 0x31;
    code[code.size() - 16] = 0xC0;
    EXPECT_EQ(count(code, IsRegisterRegister), 100u);
}

} // namespace
