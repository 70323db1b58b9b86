/*
 * Lists instruction forms as plain data for the test's generator: each Form pairs a label and
 * opcode bytes with an optional fixed ModRM.reg and FormFlag bits that tell the encoder which
 * fields to append and the test how to prepare registers or memory. Both functions build a fresh
 * vector on each call. UnsupportedForms ORs kUnsupported into every entry, so that bit alone
 * separates the two lists. Names serve only failure messages and repeat across entries, such as
 * the sixteen setcc forms.
 */
#pragma once
// Instruction forms for the emulator's differential test: every encoding of
// the supported mnemonics (register and memory forms, 8/16/32-bit operand
// sizes, immediates, branches), and a set of encodings outside the supported
// set. A form is an opcode plus what follows it; the generator fills in
// prefixes, ModRM/SIB/displacement and immediates at random.

#include <cstdint>
#include <string>
#include <vector>

namespace emuoracle {

// Bits combine freely; the encoder appends fields in a fixed order: ModRM, moffs, imm8, imm16,
// immZ, rel8, then rel32.
enum FormFlag : uint32_t {
    kModrm = 1u << 0,
    kOpsize = 1u << 1, // may carry a 66 prefix
    // kMemOnly and kRegOnly override the encoder's coin flip between a memory and a register
    // ModRM; with neither set, each is chosen half the time.
    kMemOnly = 1u << 2,
    kRegOnly = 1u << 3,
    kImm8 = 1u << 4,
    kImm16 = 1u << 5,
    kImmZ = 1u << 6, // 16 or 32 bits by operand size
    kRel8 = 1u << 7,
    kRel32 = 1u << 8,
    kRegInOpcode = 1u << 9, // opcode + register number 0..7
    kMoffs = 1u << 10,      // a 32-bit absolute address follows
    kCallTarget = 1u << 11, // the operand must hold a code address
    kRetTarget = 1u << 12,  // [ESP] must hold a code address
    kPopFlags = 1u << 13,   // [ESP] holds only status flags
    kShiftCount = 1u << 14, // the imm8 is a shift count
    kLods = 1u << 15,       // ESI must point at data
    kLeave = 1u << 16,      // EBP must point at data
    // Unlike kOpsize, which adds a 66 prefix in about one case in three, kForce66 adds it every
    // time.
    kForce66 = 1u << 17,
    kDwordStack = 1u << 18,  // RET imm16 with a multiple of 4
    kUnsupported = 1u << 19, // must stop with an illegal-instruction status
    kNotEsp = 1u << 20,      // opcode register may not be ESP
};

struct Form {
    std::string name;
    std::vector<uint8_t> opcode;
    // Fixed for group opcodes whose ModRM.reg picks the operation, e.g. 0x80 with reg 5 is sub; -1
    // lets the generator choose 0..7.
    int reg; // fixed ModRM.reg, or -1 for any
    uint32_t flags;
};

inline std::vector<Form> SupportedForms()
{
    std::vector<Form> f;
    auto add = [&](std::string name, std::vector<uint8_t> op, int reg, uint32_t flags) {
        f.push_back({std::move(name), std::move(op), reg, flags});
    };
    const char* alu[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
    // Operation i owns opcodes i*8 to i*8+5, e.g. i = 5 (sub) gives 0x28..0x2D; the 0x80..0x83
    // immediate groups share one opcode and select i through reg.
    for (int i = 0; i < 8; ++i) {
        const uint8_t base = uint8_t(i * 8);
        const std::string n = alu[i];
        add(n + " Eb,Gb", {base}, -1, kModrm);
        add(n + " Ev,Gv", {uint8_t(base + 1)}, -1, kModrm | kOpsize);
        add(n + " Gb,Eb", {uint8_t(base + 2)}, -1, kModrm);
        add(n + " Gv,Ev", {uint8_t(base + 3)}, -1, kModrm | kOpsize);
        add(n + " AL,Ib", {uint8_t(base + 4)}, -1, kImm8);
        add(n + " eAX,Iz", {uint8_t(base + 5)}, -1, kImmZ | kOpsize);
        add(n + " Eb,Ib", {0x80}, i, kModrm | kImm8);
        add(n + " Ev,Iz", {0x81}, i, kModrm | kImmZ | kOpsize);
        // Carries the same flags as the 0x80 entry; the suffix in its name tells the two apart in
        // failure messages.
        add(n + " Eb,Ib (82)", {0x82}, i, kModrm | kImm8);
        add(n + " Ev,Ibs", {0x83}, i, kModrm | kImm8 | kOpsize);
    }
    add("test Eb,Gb", {0x84}, -1, kModrm);
    add("test Ev,Gv", {0x85}, -1, kModrm | kOpsize);
    add("test AL,Ib", {0xA8}, -1, kImm8);
    add("test eAX,Iz", {0xA9}, -1, kImmZ | kOpsize);
    add("test Eb,Ib", {0xF6}, 0, kModrm | kImm8);
    add("test Ev,Iz", {0xF7}, 0, kModrm | kImmZ | kOpsize);

    add("inc r", {0x40}, -1, kRegInOpcode | kOpsize);
    add("dec r", {0x48}, -1, kRegInOpcode | kOpsize);
    add("inc Eb", {0xFE}, 0, kModrm);
    add("dec Eb", {0xFE}, 1, kModrm);
    add("inc Ev", {0xFF}, 0, kModrm | kOpsize);
    add("dec Ev", {0xFF}, 1, kModrm | kOpsize);
    const char* group3[8] = {"", "", "not", "neg", "mul", "imul", "div", "idiv"};
    // Starts at reg 2: reg 0 of 0xF6/0xF7 is test, listed above, and reg 1 is not listed, so the
    // first two names are never used.
    for (int r = 2; r < 8; ++r) {
        add(std::string(group3[r]) + " Eb", {0xF6}, r, kModrm);
        add(std::string(group3[r]) + " Ev", {0xF7}, r, kModrm | kOpsize);
    }
    add("imul Gv,Ev", {0x0F, 0xAF}, -1, kModrm | kOpsize);
    add("imul Gv,Ev,Iz", {0x69}, -1, kModrm | kImmZ | kOpsize);
    add("imul Gv,Ev,Ibs", {0x6B}, -1, kModrm | kImm8 | kOpsize);

    const char* group2[6] = {"rol", "ror", "rcl", "rcr", "shl", "shr"};
    // Only reg 0..5 are listed here; sal (reg 6) and sar (reg 7) of the same opcodes are in
    // UnsupportedForms.
    for (int r = 0; r < 6; ++r) {
        const std::string n = group2[r];
        // kShiftCount lets the encoder replace the random imm8, half the time, with a count near a
        // boundary such as 0, 1, 31 or 32.
        add(n + " Eb,Ib", {0xC0}, r, kModrm | kImm8 | kShiftCount);
        add(n + " Ev,Ib", {0xC1}, r, kModrm | kImm8 | kShiftCount | kOpsize);
        add(n + " Eb,1", {0xD0}, r, kModrm);
        add(n + " Ev,1", {0xD1}, r, kModrm | kOpsize);
        add(n + " Eb,CL", {0xD2}, r, kModrm);
        add(n + " Ev,CL", {0xD3}, r, kModrm | kOpsize);
    }

    add("mov Eb,Gb", {0x88}, -1, kModrm);
    add("mov Ev,Gv", {0x89}, -1, kModrm | kOpsize);
    add("mov Gb,Eb", {0x8A}, -1, kModrm);
    add("mov Gv,Ev", {0x8B}, -1, kModrm | kOpsize);
    add("mov AL,Ob", {0xA0}, -1, kMoffs);
    add("mov eAX,Ov", {0xA1}, -1, kMoffs | kOpsize);
    add("mov Ob,AL", {0xA2}, -1, kMoffs);
    add("mov Ov,eAX", {0xA3}, -1, kMoffs | kOpsize);
    add("mov r8,Ib", {0xB0}, -1, kRegInOpcode | kImm8);
    // With kRegInOpcode the generator adds a register number 0..7 to the last opcode byte, so 0xB8
    // covers 0xB8..0xBF.
    add("mov r,Iz", {0xB8}, -1, kRegInOpcode | kImmZ | kOpsize);
    add("mov Eb,Ib", {0xC6}, 0, kModrm | kImm8);
    add("mov Ev,Iz", {0xC7}, 0, kModrm | kImmZ | kOpsize);
    add("movzx Gv,Eb", {0x0F, 0xB6}, -1, kModrm | kOpsize);
    add("movzx Gv,Ew", {0x0F, 0xB7}, -1, kModrm | kOpsize);
    add("lea Gv,M", {0x8D}, -1, kModrm | kMemOnly | kOpsize);
    add("xchg Eb,Gb", {0x86}, -1, kModrm);
    add("xchg Ev,Gv", {0x87}, -1, kModrm | kOpsize);
    add("xchg eAX,r", {0x91}, -1, kRegInOpcode | kOpsize); // 91..97 (90 is NOP)
    add("cbw/cwde", {0x98}, -1, kOpsize);
    // Always prefixed by 66, which makes it cwd; 0x99 without the prefix is listed as cdq among
    // the unsupported forms.
    add("cwd", {0x99}, -1, kForce66);
    add("bswap r32", {0x0F, 0xC8}, -1, kRegInOpcode);
    add("clc", {0xF8}, -1, 0);
    add("stc", {0xF9}, -1, 0);
    add("cmc", {0xF5}, -1, 0);
    add("cld", {0xFC}, -1, 0);
    add("std", {0xFD}, -1, 0);
    add("sahf", {0x9E}, -1, 0);

    add("push r", {0x50}, -1, kRegInOpcode);
    add("push Iz", {0x68}, -1, kImmZ);
    add("push Ibs", {0x6A}, -1, kImm8);
    add("push Ev", {0xFF}, 6, kModrm);
    add("pop r", {0x58}, -1, kRegInOpcode | kNotEsp);
    add("pop Ev", {0x8F}, 0, kModrm);
    add("pushfd", {0x9C}, -1, 0);
    add("popfd", {0x9D}, -1, kPopFlags);
    add("pushad", {0x60}, -1, 0);
    add("popad", {0x61}, -1, 0);
    add("leave", {0xC9}, -1, kLeave);
    add("lodsb", {0xAC}, -1, kLods);
    add("lodsv", {0xAD}, -1, kLods | kOpsize);

    // One entry per condition code 0..15 in each of three families: setcc at 0F 90+cc, short jcc
    // at 70+cc and near jcc at 0F 80+cc.
    for (uint8_t cc = 0; cc < 16; ++cc) {
        add("setcc", {0x0F, uint8_t(0x90 + cc)}, -1, kModrm);
        add("jcc rel8", {uint8_t(0x70 + cc)}, -1, kRel8);
        add("jcc rel32", {0x0F, uint8_t(0x80 + cc)}, -1, kRel32);
    }
    add("jecxz", {0xE3}, -1, kRel8);
    add("loop", {0xE2}, -1, kRel8);
    add("loopz", {0xE1}, -1, kRel8);
    add("loopnz", {0xE0}, -1, kRel8);
    add("jmp rel8", {0xEB}, -1, kRel8);
    add("jmp rel32", {0xE9}, -1, kRel32);
    add("call rel32", {0xE8}, -1, kRel32);
    // kCallTarget makes the test store a code address in the register or memory operand, so the
    // call lands in the HLT-only target zone.
    add("call Ev", {0xFF}, 2, kModrm | kCallTarget);
    add("ret", {0xC3}, -1, kRetTarget);
    // kDwordStack limits the 16-bit immediate to multiples of 4 from 0 to 60, so ESP stays
    // dword-aligned after the return.
    add("ret Iw", {0xC2}, -1, kRetTarget | kImm16 | kDwordStack);
    add("nop", {0x90}, -1, 0);
    add("nop Ev", {0x0F, 0x1F}, 0, kModrm);
    return f;
}

// Encodings outside the supported set (register forms, so that no memory
// access can fault first).
inline std::vector<Form> UnsupportedForms()
{
    std::vector<Form> f;
    auto add = [&](std::string name, std::vector<uint8_t> op, int reg, uint32_t flags) {
        // Every entry gets kUnsupported, which the test reads as: the emulator must refuse the
        // instruction and leave the state as it was.
        f.push_back({std::move(name), std::move(op), reg, flags | kUnsupported});
    };
    for (uint8_t op : {0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3}) {
        // Only C0/C1 take an 8-bit count; D0..D3 shift by 1 or CL and take no immediate.
        const uint32_t imm = (op == 0xC0 || op == 0xC1) ? uint32_t(kImm8) : 0u;
        add("sal", {op}, 6, kModrm | kRegOnly | imm);
        add("sar", {op}, 7, kModrm | kRegOnly | imm);
    }
    add("movsx Gv,Eb", {0x0F, 0xBE}, -1, kModrm | kRegOnly);
    add("movsx Gv,Ew", {0x0F, 0xBF}, -1, kModrm | kRegOnly);
    add("cdq", {0x99}, -1, 0);
    for (uint8_t cc = 0; cc < 16; ++cc)
        add("cmovcc", {0x0F, uint8_t(0x40 + cc)}, -1, kModrm | kRegOnly);
    for (uint8_t op : {0xA3, 0xAB, 0xB3, 0xBB, 0xBC, 0xBD, 0xC0, 0xC1, 0xB0, 0xB1})
        add("0f op", {0x0F, op}, -1, kModrm | kRegOnly);
    add("shld", {0x0F, 0xA4}, -1, kModrm | kRegOnly | kImm8);
    add("shrd", {0x0F, 0xAD}, -1, kModrm | kRegOnly);
    add("bt Ev,Ib", {0x0F, 0xBA}, 4, kModrm | kRegOnly | kImm8);
    for (uint8_t op :
         {0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAE, 0xAF, 0x27, 0x2F, 0x37, 0x3F, 0x9F, 0xD7, 0xF4, 0xD6, 0xCE, 0xCB,
          0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x9B, 0xF1, 0xEC, 0xED, 0xEE, 0xEF, 0x6C, 0x6D, 0x6E, 0x6F})
        add("one-byte op", {op}, -1, 0);
    // The fixed immediate bytes are part of the opcode, so the generator appends nothing after
    // them.
    add("aam", {0xD4, 0x0A}, -1, 0);
    add("aad", {0xD5, 0x0A}, -1, 0);
    add("enter", {0xC8, 0x08, 0x00, 0x00}, -1, 0);
    // Without kDwordStack, the 16-bit immediate is any random value.
    add("retf Iw", {0xCA}, -1, kImm16);
    add("int 21h", {0xCD, 0x21}, -1, 0);
    add("cpuid", {0x0F, 0xA2}, -1, 0);
    add("ud2", {0x0F, 0x0B}, -1, 0);
    for (uint8_t op : {0xA0, 0xA1, 0xA8, 0xA9})
        add("push/pop fs/gs", {0x0F, op}, -1, 0);
    add("mov Ev,Sw", {0x8C}, -1, kModrm | kRegOnly);
    // The F3 prefix travels in the opcode bytes here rather than coming from the generator.
    add("pause", {0xF3, 0x90}, -1, 0);
    // Runs D8..DF inclusive; the uint8_t counter reaches 0xE0 and stops without wrapping.
    for (uint8_t op = 0xD8; op <= 0xDF; ++op)
        add("x87", {op}, -1, kModrm | kRegOnly);
    add("movups", {0x0F, 0x10}, -1, kModrm | kRegOnly);
    add("movq mm", {0x0F, 0x6F}, -1, kModrm | kRegOnly);
    return f;
}

} // namespace emuoracle
