// Entry code written to defeat the J handler's emulation: every run must end
// within its budget, nothing may crash, and the file is neither detected nor
// handled.

#include "variants/tests/JTestArea.h"

#include "testsupport/PeBuilder.h"
#include "testsupport/X86Encoder.h"

using namespace factory;
using namespace factory::x86;
using namespace jtest;

namespace {

constexpr uint32_t kImageBase = 0x400000;
constexpr uint32_t kTextVa = kImageBase + 0x1000;
constexpr uint32_t kEntryOffset = 0x100; // entry point, from the start of .text
constexpr uint32_t kThunkOffset = 0x10;  // FF 25 through the GetTickCount slot

struct HostileFile {
    uint32_t textSize = 0x4000;
    uint32_t entryOffset = kEntryOffset;
};

// A PE32 image with .text (entry code at entryOffset, an import thunk at
// kThunkOffset), .data and an import section.
std::vector<uint8_t> hostilePe(const std::vector<uint8_t>& code, const HostileFile& shape = HostileFile())
{
    PeOptions options;
    options.imageBase = kImageBase;
    PeBuilder pe(options);
    const size_t text = pe.addSection(".text", shape.textSize, kSectionCodeWrite);
    const size_t data = pe.addSection(".data", 0x1000, kSectionData);
    const size_t rdata = pe.addSection(".rdata", 0x1000, kSectionReadOnly);
    pe.addImportSection(".idata", {{"kernel32.dll", {"GetTickCount", "VirtualAlloc", "ExitProcess"}}});
    pe.setEntryPoint(pe.sectionRva(text) + shape.entryOffset);
    std::vector<uint8_t>& t = pe.sectionData(text);
    const uint32_t slot = kImageBase + pe.importSlotRva("GetTickCount");
    const uint8_t thunk[] = {0xFF, 0x25, uint8_t(slot), uint8_t(slot >> 8), uint8_t(slot >> 16), uint8_t(slot >> 24)};
    std::copy(std::begin(thunk), std::end(thunk), t.begin() + kThunkOffset);
    EXPECT_LE(shape.entryOffset + code.size(), t.size()) << "entry code past the end of .text";
    const size_t fits = std::min(code.size(), t.size() - std::min<size_t>(shape.entryOffset, t.size()));
    std::copy(code.begin(), code.begin() + fits, t.begin() + std::min<size_t>(shape.entryOffset, t.size()));
    (void)data;
    (void)rdata;
    return pe.build();
}

uint32_t dataVa()
{
    return kTextVa + 0x4000;
}
uint32_t rdataVa()
{
    return dataVa() + 0x1000;
}

// The six detection shapes but the first, for code that must not pass.
void almostEverything(Assembler& a)
{
    a.raw({0x66, 0xB9, 0x34, 0x12}); // MOV CX, imm16
    a.movImm(ESI, kTextVa + 0x20);
    a.movImm(EDI, kTextVa + 0x40);
    a.raw({0x8A, 0x06, 0x30, 0xD8, 0x88, 0x07}); // MOV AL,[ESI]; XOR AL,BL; MOV [EDI],AL
}

struct HostileCase {
    const char* name;
    std::vector<uint8_t> (*code)();
    HostileFile shape;
};

std::vector<uint8_t> finish(Assembler& a)
{
    EXPECT_TRUE(a.finish());
    return a.code();
}

std::vector<uint8_t> jumpToItself()
{
    Assembler a(kTextVa + kEntryOffset);
    almostEverything(a);
    a.raw({0xEB, 0xFE});
    return finish(a);
}

std::vector<uint8_t> endlessLoop()
{
    Assembler a(kTextVa + kEntryOffset);
    const Label top = a.newLabel();
    a.bind(top);
    almostEverything(a);
    a.movImm(EAX, kTextVa + kEntryOffset);
    a.callReg(EAX); // back to the start: the same register call for ever
    return finish(a);
}

std::vector<uint8_t> oneRegisterCallOnly()
{
    // Every shape, the register call once, then the budget runs out.
    Assembler a(kTextVa + kEntryOffset);
    almostEverything(a);
    const Label far = a.newLabel();
    a.jmp(far); // more than half the 0x4000-byte section ahead
    a.raw(std::vector<uint8_t>(0x2100, 0x90));
    a.bind(far);
    const Label loop = a.newLabel();
    a.movImm(EAX, a.va() + 7);
    a.callReg(EAX);
    a.bind(loop);
    a.inc(ECX);
    a.jmp(loop);
    return finish(a);
}

std::vector<uint8_t> selfModifying()
{
    // Rewrites its own next bytes into a jump back to the start.
    Assembler a(kTextVa + kEntryOffset);
    almostEverything(a);
    a.movImm(EDI, 0);
    const uint32_t patchAt = a.offset() - 4;
    a.raw({0xB0, 0xEB, 0x88, 0x07}); // MOV AL, 0xEB; MOV [EDI], AL
    const uint32_t target = a.offset();
    std::vector<uint8_t> code = a.code();
    const uint32_t va = kTextVa + kEntryOffset + target;
    for (int i = 0; i < 4; ++i)
        code[patchAt + i] = uint8_t(va >> (8 * i));
    // At target: EB 00 until rewritten; then EB xx with xx the old 00.
    code.push_back(0x90);
    code.push_back(uint8_t(0x100 - (target + 2)));
    return code;
}

std::vector<uint8_t> stackExhaustionByPush()
{
    Assembler a(kTextVa + kEntryOffset);
    almostEverything(a);
    const Label top = a.newLabel();
    a.bind(top);
    a.raw({0x50}); // PUSH EAX
    a.jmp(top);
    return finish(a);
}

std::vector<uint8_t> stackExhaustionByRecursion()
{
    Assembler a(kTextVa + kEntryOffset);
    almostEverything(a);
    a.movImm(EDX, kTextVa + kEntryOffset + 0x40);
    while (a.offset() < 0x40)
        a.nop();
    a.callReg(EDX); // calls itself, one return address deeper each time
    return finish(a);
}

std::vector<uint8_t> importCallsForever()
{
    Assembler a(kTextVa + kEntryOffset);
    almostEverything(a);
    const Label top = a.newLabel();
    a.bind(top);
    a.raw({0x6A, 0x00}); // PUSH 0
    const uint32_t rel = (kTextVa + kThunkOffset) - (a.va() + 5);
    a.raw({0xE8, uint8_t(rel), uint8_t(rel >> 8), uint8_t(rel >> 16), uint8_t(rel >> 24)});
    a.movImm(EAX, kTextVa + kThunkOffset);
    a.callReg(EAX); // a register call into the import thunk
    a.jmp(top);
    return finish(a);
}

std::vector<uint8_t> importSlotCalledDirectly()
{
    Assembler a(kTextVa + kEntryOffset);
    almostEverything(a);
    a.raw({0xFF, 0x15, 0x00, 0x70, 0x40, 0x00}); // CALL [slot area]
    a.raw({0xEB, 0xFE});
    return finish(a);
}

std::vector<uint8_t> twoFurtherSections()
{
    Assembler a(kTextVa + kEntryOffset);
    const uint32_t d = dataVa(), r = rdataVa();
    a.raw({0xA1, uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)}); // MOV EAX, [.data]
    a.raw({0xA1, uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(r >> 24)}); // MOV EAX, [.rdata]
    almostEverything(a);
    a.movImm(EAX, kTextVa + kEntryOffset);
    a.callReg(EAX);
    return finish(a);
}

std::vector<uint8_t> unmappedAddress()
{
    Assembler a(kTextVa + kEntryOffset);
    a.raw({0xA1, 0x10, 0x00, 0x00, 0x00}); // MOV EAX, [0x10]
    almostEverything(a);
    return finish(a);
}

std::vector<uint8_t> illegalInstructions()
{
    Assembler a(kTextVa + kEntryOffset);
    almostEverything(a);
    a.raw({0x0F, 0x0B}); // UD2
    return finish(a);
}

std::vector<uint8_t> runsOffTheSectionEnd()
{
    return std::vector<uint8_t>(0x10, 0x90); // NOPs into zero filler until the last 16 bytes
}

const HostileCase kCases[] = {
    {"jump to itself", jumpToItself, {}},
    {"endless loop through a register call", endlessLoop, {}},
    {"one register call only, then the budget runs out", oneRegisterCallOnly, {}},
    {"self-modifying code", selfModifying, {}},
    {"stack exhaustion by PUSH", stackExhaustionByPush, {}},
    {"stack exhaustion by recursion", stackExhaustionByRecursion, {}},
    {"calls into an import for ever", importCallsForever, {}},
    {"import slot called directly", importSlotCalledDirectly, {}},
    {"touches two further sections", twoFurtherSections, {}},
    {"reads an unmapped address", unmappedAddress, {}},
    {"illegal instruction", illegalInstructions, {}},
    {"runs off the end of the section", runsOffTheSectionEnd, {0x2000, 0x1F00}},
    {"entry point near the end of a section", jumpToItself, {0x4000, 0x3FE8}},
};

class JHostileTest : public JArea, public ::testing::WithParamInterface<HostileCase> { };

} // namespace

TEST_P(JHostileTest, NeitherDetectedNorHandled)
{
    const HostileCase& c = GetParam();
    const std::wstring path = put(L"hostile.exe", hostilePe(c.code(), c.shape));
    EXPECT_FALSE(detect(path)) << c.name;
    const CleanResult r = clean(path);
    EXPECT_FALSE(r.result) << c.name;
    EXPECT_FALSE(r.handled) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, JHostileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

// A J sample whose run-encoded second stage was damaged: recognised by its
// entry code, but nothing fits, and the damaged decoding harms nothing.
TEST_F(JArea, DamagedSecondStageIsNotHandled)
{
    for (uint64_t seed : {3ull, 4ull}) {
        const SampleSpec recipe = jSpec(seed, 2);
        JFacts j;
        Sample s = makeJ(recipe, jOptionsFor(recipe), &j);
        const uint32_t at = uint32_t(s.facts.codeOffset + (j.stageTwoVa - j.encryptedVa));
        for (uint32_t i = 0; i < j.stageTwoEncoded.size(); i += 3)
            s.file[at + i] ^= 0xA5;
        const std::wstring path = put(L"damaged" + std::to_wstring(seed) + L".exe", s.file);
        detect(path);
        const CleanResult r = clean(path);
        EXPECT_FALSE(r.result);
        EXPECT_FALSE(r.handled);
    }
}

// Only the last 0x4000000 bytes of a larger entry section are emulated.
TEST_F(JArea, HugeEntrySectionEndsWithinTheBudgets)
{
    HostileFile shape;
    shape.textSize = 0x4000000 + 0x2000;
    shape.entryOffset = shape.textSize - 0x1000;
    Assembler a(kTextVa + shape.entryOffset);
    almostEverything(a);
    const Label top = a.newLabel();
    a.bind(top);
    a.inc(EAX);
    a.jmp(top);
    ASSERT_TRUE(a.finish());
    const std::wstring path = put(L"huge.exe", hostilePe(a.code(), shape));
    EXPECT_FALSE(detect(path));
    const CleanResult r = clean(path);
    EXPECT_FALSE(r.result);
    EXPECT_FALSE(r.handled);
}
