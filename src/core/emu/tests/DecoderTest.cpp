/*
 * Table-driven checks of DecodedInstruction::Decode on hand-encoded x86 instructions, plus two
 * property tests. Each DecodeCase gives the bytes, the expected mnemonic and length, an optional
 * callback that inspects operands and flags, and the vendor and mode to set before decoding. The
 * helpers expectMemory, expectRegister and expectNone each compare one Disasm_Argument. The table
 * test runs every case through a zero-padded buffer, a second test reuses one object across two
 * decodes, and a random test checks the length and pointer rules on arbitrary bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "emu/DecodedInstruction.h"

namespace {

struct DecodeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t mnemonic;
    uint32_t length;
    std::function<void(const DecodedInstruction&)> check;
    // The cases use 1 where an instruction exists only on AMD and 0 for Intel.
    uint32_t vendor = 0;
    // Left at 1 for 32-bit decoding; the 16-bit mode cases set it to 0.
    uint32_t mode = 1;
};

// Builds count copies of byte followed by tail, so repeated(0x66, 20, {0x90}) is 21 bytes of which
// the last is the nop.
std::vector<uint8_t> repeated(uint8_t byte, size_t count, std::vector<uint8_t> tail)
{
    std::vector<uint8_t> v(count, byte);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

void expectMemory(const Disasm_Argument& a, uint32_t size, uint32_t base, uint32_t index, uint8_t scale,
                  int32_t displacement, uint32_t displacementKind, uint32_t segment)
{
    EXPECT_EQ(a.kind, OPK_MEMORY);
    EXPECT_EQ(a.size, size);
    // A memory operand's id is 0x800 with the size code shifted into bits 4 and up.
    EXPECT_EQ(a.id, 0x800u | size << 4);
    EXPECT_EQ(a.base, base);
    EXPECT_EQ(a.index, index);
    // Scale is compared only when there is an index register.
    if (index != 0) {
        EXPECT_EQ(a.scale, scale);
    }
    // The displacement is held in the operand's value field.
    EXPECT_EQ(a.value, displacement);
    EXPECT_EQ(a.displacementKind, displacementKind);
    EXPECT_EQ(a.segment, segment);
}

void expectRegister(const Disasm_Argument& a, uint32_t id)
{
    EXPECT_EQ(a.kind, OPK_REGISTER);
    EXPECT_EQ(a.id, id);
}

void expectNone(const Disasm_Argument& a)
{
    EXPECT_EQ(a.kind, OPK_NONE);
    EXPECT_EQ(a.id, 0u);
    EXPECT_EQ(a.size, OPS_NONE);
}

const std::vector<DecodeCase>& cases()
{
    // Built once on first use and shared by every run of the table test.
    static const std::vector<DecodeCase> table = {
        {"mov eax, [ebp+8]",
         {0x8B, 0x45, 0x08},
         MN_MOV,
         3,
         [](const DecodedInstruction& d) {
             expectRegister(d.operands[0], REG_EAX);
             // EBP as base makes SS the default segment, and the one-byte displacement 8 is
             // recorded with the DISP_32 kind under 32-bit addressing.
             expectMemory(d.operands[1], OPS_DWORD, REG_EBP, 0, 0, 8, DISP_32, REG_SS);
             EXPECT_EQ(d.operands[1].addressSize32, 1u);
             EXPECT_EQ(d.accessFlags, 0x05u);
             EXPECT_EQ(d.addressingForm, AF_MEMORY32);
             EXPECT_EQ(d.defaultSegment, REG_SS);
             expectNone(d.operands[2]);
         }},
        {"16-bit addressing [bp+8]",
         {0x67, 0x8B, 0x46, 0x08},
         MN_MOV,
         4,
         [](const DecodedInstruction& d) {
             // ModRM 0x46 under the 67 prefix is [bp+disp8]; the displacement kind becomes DISP_16
             // and BP still implies SS.
             expectMemory(d.operands[1], OPS_DWORD, REG_BP, 0, 0, 8, DISP_16, REG_SS);
             EXPECT_EQ(d.operands[1].addressSize32, 0u);
             EXPECT_EQ(d.addressingForm, AF_MEMORY16);
             EXPECT_EQ(d.addressSizePrefix, 1);
         }},
        {"16-bit addressing [bx+si-2], disp16 only",
         {0x67, 0x8B, 0x40, 0xFE, 0x67, 0x8B, 0x06},
         MN_MOV,
         4,
         [](const DecodedInstruction& d) {
             // Only the first four bytes form this instruction: disp8 0xFE is sign-extended to -2,
             // and the trailing 67 8B 06 is a second instruction the case never decodes.
             expectMemory(d.operands[1], OPS_DWORD, REG_BX, REG_SI, 0, -2, DISP_16, REG_DS);
         }},
        {"sib index 4 means none",
         {0x8B, 0x04, 0x24},
         MN_MOV,
         3,
         [](const DecodedInstruction& d) {
             // SIB 0x24 has index field 4, which means no index, so index is 0; ESP as base
             // implies SS.
             expectMemory(d.operands[1], OPS_DWORD, REG_ESP, 0, 0, 0, DISP_NONE, REG_SS);
             EXPECT_EQ(d.accessFlags, 0x05u);
         }},
        {"sib base 5 mod 0: absolute",
         {0x8B, 0x04, 0x25, 0x00, 0x04, 0x00, 0x00},
         MN_MOV,
         7,
         [](const DecodedInstruction& d) {
             // SIB base 5 with mod 0 means no base register and a disp32 follows, so the address
             // is the absolute 0x400 and the default segment is DS.
             expectMemory(d.operands[1], OPS_DWORD, 0, 0, 0, 0x400, DISP_32, REG_DS);
             EXPECT_EQ(d.accessFlags, 0x01u);
         }},
        {"sib scaled index with disp8",
         {0x89, 0x44, 0xB3, 0xFC},
         MN_MOV,
         4,
         [](const DecodedInstruction& d) {
             // ModRM 0x44 takes a SIB and a disp8; SIB 0xB3 gives scale field 2, index ESI and
             // base EBX, and the scale is stored as that field (a multiplier of 4), not the
             // multiplier itself.
             expectMemory(d.operands[0], OPS_DWORD, REG_EBX, REG_ESI, 2, -4, DISP_32, REG_DS);
             expectRegister(d.operands[1], REG_EAX);
             EXPECT_EQ(d.accessFlags, 0x07u);
         }},
        {"add eax, -1 sign-extends",
         {0x83, 0xC0, 0xFF},
         MN_ADD,
         3,
         [](const DecodedInstruction& d) {
             expectRegister(d.operands[0], REG_EAX);
             EXPECT_EQ(d.operands[1].kind, OPK_IMMEDIATE);
             EXPECT_EQ(d.operands[1].size, OPS_DWORD);
             EXPECT_EQ(d.operands[1].id, 0x920u);
             // Opcode 83 sign-extends its byte immediate to the operand size, so 0xFF becomes
             // 0xFFFFFFFF.
             EXPECT_EQ(static_cast<uint32_t>(d.operands[1].value), 0xFFFFFFFFu);
             EXPECT_EQ(d.accessFlags, 0u);
         }},
        {"push -1 sign-extends",
         {0x6A, 0xFF},
         MN_PUSH,
         2,
         [](const DecodedInstruction& d) {
             EXPECT_EQ(d.operands[0].kind, OPK_IMMEDIATE);
             EXPECT_EQ(d.operands[0].size, OPS_DWORD);
             // 6A sign-extends like 83, so the pushed dword is -1.
             EXPECT_EQ(d.operands[0].value, -1);
         }},
        {"add al, 0xFF zero-extends",
         {0x04, 0xFF},
         MN_ADD,
         2,
         [](const DecodedInstruction& d) {
             expectRegister(d.operands[0], REG_AL);
             EXPECT_EQ(d.operands[1].size, OPS_BYTE);
             // A byte immediate for a byte operand is not extended: 0xFF stays 255.
             EXPECT_EQ(d.operands[1].value, 255);
         }},
        {"ud2", {0x0F, 0x0B}, MN_UD2, 2, nullptr},
        {"0F 04 is invalid",
         {0x0F, 0x04, 0x00},
         MN_INVALID,
         1,
         [](const DecodedInstruction& d) {
             // An invalid decode consumes one byte and leaves the flag words and operands empty,
             // which lets a caller step past it.
             EXPECT_EQ(d.accessFlags, 0u);
             EXPECT_EQ(d.tableFlags, 0u);
             expectNone(d.operands[0]);
         }},
        {"F3 90 is pause",
         {0xF3, 0x90},
         MN_PAUSE,
         2,
         [](const DecodedInstruction& d) { EXPECT_EQ(d.repeatPrefix, 0); }},
        {"90 is nop", {0x90}, MN_NOP, 1, [](const DecodedInstruction& d) { expectNone(d.operands[0]); }},
        {"F3 0F 10: movss",
         {0xF3, 0x0F, 0x10, 0xC1},
         MN_MOVSS,
         4,
         [](const DecodedInstruction& d) {
             // F3 chosen the table entry, so it is recorded as the mandatory prefix and not as a
             // repeat.
             EXPECT_EQ(d.mandatoryPrefix, 0xF3);
             EXPECT_EQ(d.repeatPrefix, 0);
             EXPECT_EQ(d.operands[0].id, 0xFB0u);
             EXPECT_EQ(d.operands[1].id, 0xFB1u);
         }},
        {"66 0F 10: movupd keeps the operand-size flag",
         {0x66, 0x0F, 0x10, 0x00},
         MN_MOVUPD,
         4,
         [](const DecodedInstruction& d) {
             EXPECT_EQ(d.mandatoryPrefix, 0x66);
             // 66 used as a mandatory prefix still sets operandSizePrefix.
             EXPECT_EQ(d.operandSizePrefix, 1);
             EXPECT_EQ(d.operands[1].size, OPS_XMMWORD);
         }},
        {"F2 wins over 66 for the table",
         {0x66, 0xF2, 0x0F, 0x10, 0xC0},
         MN_MOVSD,
         5,
         [](const DecodedInstruction& d) { EXPECT_EQ(d.mandatoryPrefix, 0xF2); }},
        {"rep movsb keeps the repeat prefix",
         {0xF3, 0xA4},
         MN_MOVS,
         2,
         [](const DecodedInstruction& d) {
             // 10 is PFX_REP; with no F3 entry for A4, the prefix stays a repeat and
             // mandatoryPrefix stays 0.
             EXPECT_EQ(d.repeatPrefix, 10);
             EXPECT_EQ(d.mandatoryPrefix, 0);
             EXPECT_EQ(d.operands[0].id, 0xD01u);
             EXPECT_EQ(d.operands[1].id, 0xC01u);
             // The string source is addressed through ESI.
             EXPECT_EQ(d.operands[1].base, REG_ESI);
             EXPECT_EQ(d.accessFlags, 0x0Bu);
         }},
        {"movsd with 16-bit operands",
         {0x66, 0xA5},
         MN_MOVS,
         2,
         [](const DecodedInstruction& d) { EXPECT_EQ(d.operands[1].id, 0xC11u); }},
        {"mov eax, sreg 6 is invalid", {0x8C, 0xF0}, MN_INVALID, 1, nullptr},
        {"lea with a register is invalid", {0x8D, 0xC0}, MN_INVALID, 1, nullptr},
        {"lea eax, [ecx+4]",
         {0x8D, 0x41, 0x04},
         MN_LEA,
         3,
         [](const DecodedInstruction& d) {
             // LEA's memory form is an OPK_ADDRESS operand, not a memory access; tableFlags 0x1 is
             // OF_MODRM.
             EXPECT_EQ(d.operands[1].kind, OPK_ADDRESS);
             EXPECT_EQ(d.operands[1].id, 0xE20u);
             EXPECT_EQ(d.operands[1].base, REG_ECX);
             EXPECT_EQ(d.operands[1].value, 4);
             EXPECT_EQ(d.tableFlags, 0x1u);
         }},
        {"twenty prefixes are invalid", repeated(0x66, 20, {0x90}), MN_INVALID, 1,
         [](const DecodedInstruction& d) { EXPECT_EQ(d.opcode, d.start + 20); }},
        {"nineteen prefixes decode", repeated(0x66, 19, {0x90}), MN_NOP, 20, nullptr},
        {"jmp far 0008:00000400",
         {0xEA, 0x00, 0x04, 0x00, 0x00, 0x08, 0x00},
         MN_JMP,
         7,
         [](const DecodedInstruction& d) {
             EXPECT_EQ(d.operands[0].kind, OPK_FAR_POINTER);
             EXPECT_EQ(d.operands[0].id, 0xB40u);
             // EA carries a dword offset and then a word selector: the offset 0x400 is in value
             // and the selector 8 is in the low 16 bits of displacementKind.
             EXPECT_EQ(d.operands[0].value, 0x400);
             EXPECT_EQ(d.operands[0].displacementKind & 0xFFFF, 8u);
             EXPECT_EQ(d.accessFlags, 0x20u);
         }},
        {"vmrun on AMD", {0x0F, 0x01, 0xD8}, MN_VMRUN, 3, nullptr, 1},
        {"vmrun is invalid on Intel", {0x0F, 0x01, 0xD8}, MN_INVALID, 1, nullptr, 0},
        {"xchg takes the register first",
         {0x87, 0x08},
         MN_XCHG,
         2,
         [](const DecodedInstruction& d) {
             // ModRM 0x08 gives reg ECX and rm [eax]; the decoder lists the register first for
             // xchg.
             expectRegister(d.operands[0], REG_ECX);
             expectMemory(d.operands[1], OPS_DWORD, REG_EAX, 0, 0, 0, DISP_NONE, REG_DS);
             EXPECT_EQ(d.accessFlags, 0x07u);
         }},
        {"lock add [eax], ecx",
         {0xF0, 0x01, 0x08},
         MN_ADD,
         3,
         [](const DecodedInstruction& d) {
             // The entry is marked lockable because the destination is memory.
             EXPECT_EQ(d.lockPrefix, 1);
             EXPECT_EQ(d.lockable, 1);
         }},
        {"add with a register form is not lockable",
         {0x01, 0xC8},
         MN_ADD,
         2,
         [](const DecodedInstruction& d) {
             // ModRM 0xC8 has mod 3, so the register form is not lockable; reg is 1 and rm is 0.
             EXPECT_EQ(d.lockable, 0);
             EXPECT_EQ(d.addressingForm, AF_REGISTER);
             EXPECT_EQ(d.modrmRm, 0);
             EXPECT_EQ(d.modrmReg, 1);
         }},
        {"mov eax, [moffs] with fs override",
         {0x64, 0xA1, 0x18, 0x00, 0x00, 0x00},
         MN_MOV,
         6,
         [](const DecodedInstruction& d) {
             // The FS override is kept in segmentOverride while the operand still reports its
             // default DS.
             EXPECT_EQ(d.segmentOverride, REG_FS);
             expectMemory(d.operands[1], OPS_DWORD, 0, 0, 0, 0x18, DISP_32, REG_DS);
             EXPECT_EQ(d.accessFlags, 0x01u);
         }},
        {"moffs under 16-bit addressing",
         {0x67, 0xA2, 0x34, 0x12},
         MN_MOV,
         4,
         [](const DecodedInstruction& d) {
             // Under 67 the moffs address is a 16-bit word, 0x1234, and the byte store makes it
             // operand 0.
             expectMemory(d.operands[0], OPS_BYTE, 0, 0, 0, 0x1234, DISP_16, REG_DS);
             EXPECT_EQ(d.accessFlags, 0x03u);
         }},
        {"jcxz after 67",
         {0x67, 0xE3, 0x10},
         MN_JCXZ,
         3,
         [](const DecodedInstruction& d) { EXPECT_EQ(d.accessFlags, 0x30u); }},
        {"jecxz", {0xE3, 0xF0}, MN_JECXZ, 2, [](const DecodedInstruction& d) { EXPECT_EQ(d.operands[0].value, -16); }},
        {"call rel32",
         {0xE8, 0xFB, 0xFF, 0xFF, 0xFF},
         MN_CALL,
         5,
         [](const DecodedInstruction& d) {
             // The operand holds the raw rel32, -5 from FB FF FF FF, not the branch target.
             EXPECT_EQ(d.operands[0].id, 0xA20u);
             EXPECT_EQ(d.operands[0].value, -5);
         }},
        {"jz rel16 under 66",
         {0x66, 0x0F, 0x84, 0xFE, 0xFF},
         MN_JZ,
         5,
         [](const DecodedInstruction& d) {
             // Under 66 the Jcc displacement is 16 bits: FE FF is -2, for a total of 5 bytes.
             EXPECT_EQ(d.operands[0].id, 0xA10u);
             EXPECT_EQ(d.operands[0].value, -2);
         }},
        {"mov ax, imm16",
         {0x66, 0xB8, 0xFF, 0xFF},
         MN_MOV,
         4,
         [](const DecodedInstruction& d) {
             expectRegister(d.operands[0], REG_AX);
             EXPECT_EQ(d.operands[1].size, OPS_WORD);
             // A word immediate for a word operand keeps 0xFFFF and is not sign-extended.
             EXPECT_EQ(d.operands[1].value, 0xFFFF);
         }},
        {"mov dword [eax+ecx*8+0x12345678], imm32",
         {0xC7, 0x84, 0xC8, 0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE},
         MN_MOV,
         11,
         [](const DecodedInstruction& d) {
             // ModRM 0x84 takes a SIB and a disp32; SIB 0xC8 gives scale field 3, index ECX and
             // base EAX, and the four trailing bytes are the little-endian imm32.
             expectMemory(d.operands[0], OPS_DWORD, REG_EAX, REG_ECX, 3, 0x12345678, DISP_32, REG_DS);
             EXPECT_EQ(static_cast<uint32_t>(d.operands[1].value), 0xDEADBEEFu);
         }},
        {"shl eax, 1",
         {0xD1, 0xE0},
         MN_SHL,
         2,
         [](const DecodedInstruction& d) {
             EXPECT_EQ(d.operands[1].kind, OPK_IMMEDIATE);
             // The shift-by-one form carries its implied count as an immediate operand of 1.
             EXPECT_EQ(d.operands[1].value, 1);
         }},
        {"ret 6",
         {0xC2, 0x06, 0x00},
         MN_RET,
         3,
         [](const DecodedInstruction& d) {
             // RET's stack adjustment is a word immediate.
             EXPECT_EQ(d.operands[0].size, OPS_WORD);
             EXPECT_EQ(d.operands[0].value, 6);
         }},
        {"enter 0x10, 1",
         {0xC8, 0x10, 0x00, 0x01},
         MN_ENTER,
         4,
         [](const DecodedInstruction& d) { EXPECT_EQ(d.operands[1].value, 1); }},
        {"fadd dword [eax]",
         {0xD8, 0x00},
         MN_FADD,
         2,
         [](const DecodedInstruction& d) {
             // 0x1101 is OF_READS | OF_MARK_100 | OF_MODRM from the opcode-flag table.
             EXPECT_EQ(d.tableFlags, 0x1101u);
             expectMemory(d.operands[0], OPS_DWORD, REG_EAX, 0, 0, 0, DISP_NONE, REG_DS);
         }},
        {"fadd st0, st3",
         {0xD8, 0xC3},
         MN_FADD,
         2,
         [](const DecodedInstruction& d) {
             // The register form of D8 uses OF_REGISTER_PAIR (0x80) instead of OF_MODRM; the two
             // ids differ by the stack index, 0 and 3.
             EXPECT_EQ(d.tableFlags, 0x80u);
             EXPECT_EQ(d.operands[0].id, 0x780u);
             EXPECT_EQ(d.operands[1].id, 0x783u);
         }},
        {"fld1", {0xD9, 0xE8}, MN_FLD1, 2, nullptr},
        {"D9 D1 is invalid", {0xD9, 0xD1}, MN_INVALID, 1, nullptr},
        {"fnstsw ax",
         {0xDF, 0xE0},
         MN_FNSTSW,
         2,
         [](const DecodedInstruction& d) { expectRegister(d.operands[0], REG_AX); }},
        {"mov eax, cr0",
         {0x0F, 0x20, 0xC0},
         MN_MOV,
         3,
         [](const DecodedInstruction& d) {
             expectRegister(d.operands[0], REG_EAX);
             // ModRM 0xC0 has reg 0, which selects CR0; with reg 1 the same bytes are invalid.
             EXPECT_EQ(d.operands[1].id, 0x420u);
         }},
        {"cr1 is invalid", {0x0F, 0x20, 0xC8}, MN_INVALID, 1, nullptr},
        {"cmpxchg8b needs memory", {0x0F, 0xC7, 0xC8}, MN_INVALID, 1, nullptr},
        {"cmpxchg8b [esi]",
         {0x0F, 0xC7, 0x0E},
         MN_CMPXCHG8B,
         3,
         [](const DecodedInstruction& d) { EXPECT_EQ(d.tableFlags, 0x00882001u); }},
        {"vmxon after F3", {0xF3, 0x0F, 0xC7, 0x30}, MN_VMXON, 4, nullptr},
        {"pextrw with 16-bit result register",
         {0x66, 0x0F, 0xC5, 0xC1, 0x03},
         MN_PEXTRW,
         5,
         [](const DecodedInstruction& d) { expectRegister(d.operands[0], REG_EAX); }},
        {"pshufb xmm0, [eax]", {0x66, 0x0F, 0x38, 0x00, 0x00}, MN_PSHUFB, 5, nullptr},
        {"crc32 eax, byte [ecx]", {0xF2, 0x0F, 0x38, 0xF0, 0x01}, MN_CRC32, 5, nullptr},
        {"pcmpistri xmm1, xmm2, 0x0C",
         {0x66, 0x0F, 0x3A, 0x63, 0xCA, 0x0C},
         MN_PCMPISTRI,
         6,
         [](const DecodedInstruction& d) { EXPECT_EQ(d.operands[2].value, 0x0C); }},
        {"multi-byte nop", {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}, MN_NOP, 9, nullptr},
        {"16-bit mode: mov ax, [bx+si]",
         {0x8B, 0x00},
         MN_MOV,
         2,
         [](const DecodedInstruction& d) {
             expectRegister(d.operands[0], REG_AX);
             // In 16-bit mode, ModRM 0x00 is [bx+si] without a displacement, and 8B gives a word
             // operand without any prefix.
             expectMemory(d.operands[1], OPS_WORD, REG_BX, REG_SI, 0, 0, DISP_NONE, REG_DS);
         },
         0,
         0},
        {"16-bit mode: 66 gives 32-bit operands",
         {0x66, 0xB8, 0x01, 0x00, 0x00, 0x00},
         MN_MOV,
         6,
         [](const DecodedInstruction& d) { expectRegister(d.operands[0], REG_EAX); },
         0,
         0},
    };
    return table;
}

TEST(DecoderTest, DecodesTheTableOfCases)
{
    for (const DecodeCase& c : cases()) {
        SCOPED_TRACE(c.name);
        // Zero padding lets a decoder that reads beyond a case's bytes see defined values.
        uint8_t buffer[64] = {};
        std::memcpy(buffer, c.bytes.data(), c.bytes.size());
        DecodedInstruction d;
        // Mode and vendor must be set before Decode, since the table walk depends on them.
        d.mode = c.mode;
        d.vendor = c.vendor;
        const uint8_t* next = d.Decode(buffer);
        EXPECT_EQ(d.mnemonic, c.mnemonic);
        EXPECT_EQ(d.length, c.length);
        // The returned pointer must equal the start plus the decoded length.
        EXPECT_EQ(next, buffer + c.length);
        EXPECT_EQ(d.start, buffer);
        if (c.check)
            c.check(d);
    }
}

TEST(DecoderTest, EachDecodeClearsThePrefixesOfThePreviousOne)
{
    // Five prefixes on A5, then a 90 that has none.
    const uint8_t bytes[] = {0xF3, 0x66, 0x67, 0xF0, 0x64, 0xA5, 0x90};
    DecodedInstruction d;
    const uint8_t* next = d.Decode(bytes);
    ASSERT_EQ(d.mnemonic, MN_MOVS);
    EXPECT_EQ(d.segmentOverride, REG_FS);
    d.Decode(next);
    EXPECT_EQ(d.mnemonic, MN_NOP);
    // Every prefix field must be reset by the second Decode; a value left from the movs would
    // change how the nop is read.
    EXPECT_EQ(d.segmentOverride, 0u);
    EXPECT_EQ(d.operandSizePrefix, 0);
    EXPECT_EQ(d.addressSizePrefix, 0);
    EXPECT_EQ(d.lockPrefix, 0);
    EXPECT_EQ(d.repeatPrefix, 0);
    // With no prefixes, the opcode is the first byte of the second instruction.
    EXPECT_EQ(d.opcode, next);
}

// Random 32-byte inputs: the decoder stays inside them and always advances.
TEST(DecoderTest, RandomBytesNeverReadPastThirtyTwoBytes)
{
    std::mt19937 random(12345);
    DecodedInstruction d;
    for (int round = 0; round < 200000; ++round) {
        // Exactly 32 bytes on the heap, so that a sanitizer build catches any
        // read past them; runs of prefixes push instructions to their longest.
        std::vector<uint8_t> input(32);
        for (auto& b : input)
            b = static_cast<uint8_t>(random());
        // Every fourth round puts 0 to 19 prefix bytes at the front, which stays below the twenty
        // that make an instruction invalid.
        if (round % 4 == 0) {
            const size_t prefixes = random() % 20;
            for (size_t i = 0; i < prefixes; ++i)
                input[i] = "\x66\x67\xF2\xF3\x2E\xF0"[random() % 6];
        }
        // Alternates between the two vendor tables on each round.
        d.vendor = round & 1;
        const uint8_t* next = d.Decode(input.data());
        ASSERT_GE(d.length, 1u);
        ASSERT_LE(d.length, 32u);
        ASSERT_EQ(next, input.data() + d.length);
        // An invalid instruction always advances by exactly one byte.
        if (d.mnemonic == MN_INVALID) {
            ASSERT_EQ(d.length, 1u);
        }
    }
}

} // namespace
