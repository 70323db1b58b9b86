// Differential tests of the decoder against Capstone and Zydis: instruction
// lengths and validity over sweeps of every opcode map and over real code,
// and the operands of the instructions the emulator and the variant handlers
// rely on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "emu/DecodedInstruction.h"
#include "emu/tests/oracle/DecoderOracles.h"
#include "testsupport/RequiredInput.h"

namespace {

// Capstone decodes at this address in the operand test, and oursOperands adds it to relative
// offsets so that both sides give the same absolute targets.
constexpr uint64_t kAddress = 0x1000;

// The opcode bytes of an input, past its legacy prefixes.
struct Shape {
    // When several of 66, F2 and F3 appear, the last one read wins.
    uint8_t prefix = 0; // last 66, F2 or F3
    bool lock = false;
    int map = 0; // 0 one-byte, 1 0F, 2 0F 38, 3 0F 3A
    uint8_t opcode = 0;
    uint8_t modrm = 0;
};

// Skips up to 15 legacy prefix bytes, then any 0F / 0F 38 / 0F 3A escape; the byte after the
// opcode is taken as ModRM even for opcodes without one, which the matchers simply compare. E.g.
// 66 F3 0F 38 F6 C1 gives prefix F3, map 2, opcode F6, modrm C1. Inputs are at least 32 bytes, so
// reading b[i + 1] stays in range.
Shape shapeOf(const uint8_t* b)
{
    Shape s;
    size_t i = 0;
    for (; i < 15; ++i) {
        const uint8_t c = b[i];
        if (c == 0x66 || c == 0xF2 || c == 0xF3) {
            s.prefix = c;
        } else if (c == 0xF0) {
            s.lock = true;
        } else if (!(c == 0x26 || c == 0x2E || c == 0x36 || c == 0x3E || c == 0x64 || c == 0x65 || c == 0x67)) {
            break;
        }
    }
    if (b[i] == 0x0F) {
        ++i;
        s.map = 1;
        if (b[i] == 0x38 || b[i] == 0x3A) {
            s.map = b[i] == 0x38 ? 2 : 3;
            ++i;
        }
    }
    s.opcode = b[i];
    s.modrm = b[i + 1];
    return s;
}

bool in(uint8_t v, std::initializer_list<uint8_t> set)
{
    return std::find(set.begin(), set.end(), v) != set.end();
}

// Classes in which this decoder is meant to differ from the oracles. Each
// matcher sees the instruction's shape and whether this decoder found it valid.
struct KnownClass {
    const char* name;
    const char* reason;
    bool (*matches)(const Shape&, bool oursValid);
};

// compare consults these only after a disagreement, and the first matching class takes the input,
// so the order decides which class an overlapping input is counted under.
const KnownClass kKnownClasses[] = {
    {"VEX/EVEX/XOP",
     "C4, C5 and 62 before a register-form byte are VEX/EVEX prefixes, and 8F with ModRM.reg "
     "not 0 can be AMD's XOP prefix; this decoder has no VEX",
     [](const Shape& s, bool ours) {
         // Memory forms of C4, C5 and 62 and 8F with reg 0 fall outside this class and must agree
         // with both oracles.
         return !ours && s.map == 0 &&
                ((in(s.opcode, {0xC4, 0xC5, 0x62}) && s.modrm >= 0xC0) || (s.opcode == 0x8F && (s.modrm & 0x38) != 0));
     }},
    {"newer than SSE4.2",
     "TSX, SHA, AES, PCLMULQDQ, ADX, INVPCID, RDRAND/RDSEED, XSAVEOPT/C/S, CLWB and newer 0F 01 forms",
     [](const Shape& s, bool ours) {
         if (ours)
             return false;
         switch (s.map) {
         // C6 F8 and C7 F8 are the TSX abort and begin encodings.
         case 0: return in(s.opcode, {0xC6, 0xC7}) && s.modrm == 0xF8;
         case 1: return s.opcode == 0xAE || s.opcode == 0xC7 || (s.opcode == 0x01 && s.modrm >= 0xC0);
         case 2:
             return (s.opcode >= 0xC8 && s.opcode <= 0xCD) || in(s.opcode, {0x82, 0xF6}) ||
                    (s.opcode >= 0xDB && s.opcode <= 0xDF);
         default: return in(s.opcode, {0x44, 0xCC, 0xDF});
         }
     }},
    {"AMD-only encodings",
     "SYSCALL, SYSRET and the SVM group are on the AMD side of their vendor pairs (vendor 0 here)",
     [](const Shape& s, bool ours) {
         return !ours && s.map == 1 &&
                (in(s.opcode, {0x05, 0x07}) || (s.opcode == 0x01 && s.modrm >= 0xD8 && s.modrm <= 0xDF));
     }},
    {"3DNow!", "0F 0E (FEMMS) and 0F 0F are not in this map",
     [](const Shape& s, bool ours) {
         return !ours && s.map == 1 && in(s.opcode, {0x0E, 0x0F});
     }},
    {"test registers", "MOV to and from TR3-TR7 (0F 24, 0F 26) are in this map, not in the oracles'",
     [](const Shape& s, bool ours) {
         // Unlike the classes above, this one and the two x87/prefix classes match only when this
         // decoder accepts what the oracles reject.
         return ours && s.map == 1 && in(s.opcode, {0x24, 0x26});
     }},
    {"287/387SL x87 forms", "FRSTPM (DB E5), FSTDW (DF E1) and FSTSG (DF E2) are in this map",
     [](const Shape& s, bool ours) {
         return ours && s.map == 0 &&
                ((s.opcode == 0xDB && s.modrm == 0xE5) || (s.opcode == 0xDF && in(s.modrm, {0xE1, 0xE2})));
     }},
    {"VIA PadLock", "0F A6 and 0F A7 are not in this map",
     [](const Shape& s, bool ours) {
         return !ours && s.map == 1 && in(s.opcode, {0xA6, 0xA7});
     }},
    {"UD0/UD1", "0F FF and 0F B9 are not in this map (and the oracles disagree on their length)",
     [](const Shape& s, bool ours) {
         return !ours && s.map == 1 && in(s.opcode, {0xB9, 0xFF});
     }},
    {"prefix rules",
     "LOCK is accepted before any instruction; 66/F2/F3 before 0F 1A, 0F 1B and the 0F AE fences "
     "select no table here and are ignored (the oracles read MPX or 64-bit-only forms, or reject)",
     [](const Shape& s, bool ours) {
         // Any disagreement on a LOCK-prefixed input this decoder accepts is counted here,
         // whatever the opcode.
         if (!ours)
             return false;
         if (s.lock)
             return true;
         return s.map == 1 && s.prefix != 0 && (in(s.opcode, {0x1A, 0x1B}) || (s.opcode == 0xAE && s.modrm >= 0xC0));
     }},
};

struct Outcome {
    bool valid;
    uint32_t length;
    // Two invalid outcomes are equal whatever their lengths; valid ones must also match in length.
    bool operator==(const Outcome& o) const { return valid == o.valid && (!valid || length == o.length); }
};

// Tallies of one comparison run.
struct Tally {
    uint64_t total = 0;
    uint64_t agree = 0;
    uint64_t oraclesDisagree = 0; // this decoder agrees with one of them
    std::map<std::string, uint64_t> classes;
    // Keeps at most 20 descriptions for printing, while unexplainedCount counts every one.
    std::vector<std::string> unexplained;
    uint64_t unexplainedCount = 0;

    void print(const char* title) const
    {
        std::cout << title << ": " << total << " inputs, " << agree << " agree with both oracles, " << oraclesDisagree
                  << " where the oracles disagree with each other";
        for (const auto& c : classes)
            std::cout << "; " << c.first << ": " << c.second;
        std::cout << "; unexplained: " << unexplainedCount << "\n";
        for (const auto& u : unexplained)
            std::cout << "  " << u << "\n";
    }
};

// Uppercase byte pairs, each followed by a space, trailing space included.
std::string hex(const uint8_t* b, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
        s += ' ';
    }
    return s;
}

class Comparer {
public:
    // Compares one input of at least 32 readable bytes (size: how many of them
    // the oracles may use). Returns the oracles' length when they agree.
    Outcome compare(const uint8_t* bytes, size_t size, Tally& tally)
    {
        DecodedInstruction d;
        d.Decode(bytes);
        // Invalid here means the decoder produced MN_INVALID; the length is still recorded but
        // ignored by Outcome equality.
        const Outcome ours{d.mnemonic != MN_INVALID, d.length};
        const auto c = capstone_.decode(bytes, size);
        const auto z = zydis_.decode(bytes, size);
        const Outcome cs{c.valid, c.length};
        const Outcome zy{z.valid, z.length};
        ++tally.total;
        // Full agreement needs this decoder to match both oracles.
        if (ours == cs && ours == zy) {
            ++tally.agree;
            return zy;
        }
        const Shape shape = shapeOf(bytes);
        for (const KnownClass& k : kKnownClasses) {
            if (k.matches(shape, ours.valid)) {
                ++tally.classes[k.name];
                // Zydis's outcome is preferred when valid, so the real-code walk follows an
                // oracle's length even when this decoder differs.
                return zy.valid ? zy : cs;
            }
        }
        // Counted only when the oracles differ from each other and this decoder sides with one of
        // them.
        if (!(cs == zy) && (ours == cs || ours == zy)) {
            ++tally.oraclesDisagree;
            return zy.valid ? zy : cs;
        }
        if (tally.unexplained.size() < 20) {
            tally.unexplained.push_back(hex(bytes, 12) + " ours " + std::to_string(ours.valid) + "/" +
                                        std::to_string(ours.length) + " capstone " + std::to_string(cs.valid) + "/" +
                                        std::to_string(cs.length) + " zydis " + std::to_string(zy.valid) + "/" +
                                        std::to_string(zy.length));
        }
        ++tally.unexplainedCount;
        // When neither oracle is valid this returns Capstone's invalid outcome, and the real-code
        // walk then steps one byte.
        return zy.valid ? zy : cs;
    }

    oracle::Capstone& capstone() { return capstone_; }
    oracle::Zydis& zydis() { return zydis_; }

private:
    oracle::Capstone capstone_;
    oracle::Zydis zydis_;
};

// 4 maps, 4 prefix choices, 256 opcodes and 256 ModRM bytes, less the 12 skipped one-byte values:
// 4*244*256 + 3*4*256*256 = 1,036,288 inputs.
TEST(DecoderOracleTest, OpcodeSweepsAgreeOutsideTheKnownClasses)
{
    Comparer comparer;
    ASSERT_TRUE(comparer.capstone().ready());
    // A fixed seed makes the random SIB, displacement and immediate bytes after the ModRM byte the
    // same on every run.
    std::mt19937 random(20240611);
    const uint8_t prefixes[] = {0, 0x66, 0xF2, 0xF3};
    Tally tally;
    for (int map = 0; map < 4; ++map) {
        for (uint8_t prefix : prefixes) {
            for (int opcode = 0; opcode < 256; ++opcode) {
                if (map == 0 && in(static_cast<uint8_t>(opcode),
                                   {0x0F, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3})) {
                    continue; // prefixes and the escape are swept through the other maps
                }
                for (int modrm = 0; modrm < 256; ++modrm) {
                    uint8_t b[32];
                    size_t n = 0;
                    if (prefix)
                        b[n++] = prefix;
                    if (map >= 1)
                        b[n++] = 0x0F;
                    if (map == 2)
                        b[n++] = 0x38;
                    if (map == 3)
                        b[n++] = 0x3A;
                    b[n++] = static_cast<uint8_t>(opcode);
                    b[n++] = static_cast<uint8_t>(modrm);
                    // Fills the rest of the 32 bytes so that every decoder can read as far as the
                    // instruction needs.
                    for (size_t i = n; i < sizeof b; ++i)
                        b[i] = static_cast<uint8_t>(random());
                    comparer.compare(b, sizeof b, tally);
                }
            }
        }
    }
    tally.print("opcode sweeps");
    EXPECT_EQ(tally.unexplainedCount, 0u);
    // Besides no unexplained case, more than 90% of all inputs must fully agree with both oracles.
    EXPECT_GT(tally.agree, tally.total * 9 / 10);
}

// Returns the nonempty code sections of the files listed by oracle::realCodeFiles; the list is
// empty when none are found.
std::vector<std::vector<uint8_t>> realCode()
{
    std::vector<std::vector<uint8_t>> sections;
    for (const auto& path : oracle::realCodeFiles()) {
        auto code = oracle::readPe32Code(path);
        if (!code.empty())
            sections.push_back(std::move(code));
    }
    return sections;
}

TEST(DecoderOracleTest, RealCodeLengthsAgreeOutsideTheKnownClasses)
{
    const auto sections = realCode();
    MORBANE_REQUIRE_INPUT(!sections.empty(), "no i686 mingw-w64 runtime DLLs installed");
    Comparer comparer;
    Tally tally;
    for (const auto& code : sections) {
        // Walk the oracles' instruction stream, so that an instruction this
        // decoder does not know does not throw the rest out of step.
        for (size_t offset = 0; offset + 32 <= code.size();) {
            const Outcome next = comparer.compare(code.data() + offset, 32, tally);
            // An invalid oracle outcome advances by one byte; the last 31 bytes of a section are
            // never examined because each input needs 32.
            offset += next.valid ? next.length : 1;
        }
    }
    tally.print("real code");
    // Inputs in the known classes are left out of the denominator, and cases where the oracles
    // disagree with each other count as agreement.
    const uint64_t counted = tally.total - [&] {
        uint64_t excluded = 0;
        for (const auto& c : tally.classes)
            excluded += c.second;
        return excluded;
    }();
    // E.g. 600,000 counted instructions need at least 599,400 agreeing.
    ASSERT_GT(counted, 500000u);
    const double agreement = static_cast<double>(tally.agree + tally.oraclesDisagree) / static_cast<double>(counted);
    std::cout << "real code: " << agreement * 100.0 << "% of " << counted
              << " instructions outside the classes agree\n";
    EXPECT_GE(agreement, 0.999);
}

// ----------------------------------------------------------------- operands

std::string lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Maps this decoder's register ids to oracle-style names: 0 gives an empty string (no register),
// ids 0x100-0x127 with a low nibble below 8 pick the byte, word or dword row from bits 4-7 and the
// register from bits 0-2 (0x123 gives "ebx"), 0x210-0x215 give segment registers (0x214 gives
// "fs"), and 0x42n and 0x52n give crN and drN. Anything else becomes "?", which matches no oracle
// name.
std::string registerName(uint32_t id)
{
    static const char* const names[3][8] = {{"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"},
                                            {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"},
                                            {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"}};
    static const char* const segments[6] = {"es", "cs", "ss", "ds", "fs", "gs"};
    if (id == 0)
        return "";
    if (id >= 0x100 && id <= 0x127 && (id & 0xF) < 8)
        return names[(id >> 4) & 0xF][id & 7];
    if (id >= 0x210 && id <= 0x215)
        return segments[id & 7];
    if ((id & 0xFF0) == 0x420)
        return "cr" + std::to_string(id & 7);
    if ((id & 0xFF0) == 0x520)
        return "dr" + std::to_string(id & 7);
    return "?";
}

// Capstone's mnemonic for each id checked here (the last word, past rep/lock).
const std::map<uint32_t, std::vector<std::string>>& expectedNames()
{
    // Only mnemonics listed here are operand-checked; Capstone spells some conditions differently
    // (JNB as "jae", JZ as "je"), and entries with several names accept any of them, such as the
    // operand-size variants of the string instructions.
    static const std::map<uint32_t, std::vector<std::string>> names = {
        {MN_MOV, {"mov"}},
        {MN_MOVZX, {"movzx"}},
        {MN_LEA, {"lea"}},
        {MN_ADD, {"add"}},
        {MN_OR, {"or"}},
        {MN_ADC, {"adc"}},
        {MN_SBB, {"sbb"}},
        {MN_AND, {"and"}},
        {MN_SUB, {"sub"}},
        {MN_XOR, {"xor"}},
        {MN_CMP, {"cmp"}},
        {MN_ROL, {"rol"}},
        {MN_ROR, {"ror"}},
        {MN_RCL, {"rcl"}},
        {MN_RCR, {"rcr"}},
        {MN_SHL, {"shl"}},
        {MN_SHR, {"shr"}},
        {MN_SAL, {"sal"}},
        {MN_SAR, {"sar"}},
        {MN_INC, {"inc"}},
        {MN_DEC, {"dec"}},
        {MN_PUSH, {"push"}},
        {MN_POP, {"pop"}},
        {MN_JO, {"jo"}},
        {MN_JNO, {"jno"}},
        {MN_JB, {"jb"}},
        {MN_JNB, {"jae"}},
        {MN_JZ, {"je"}},
        {MN_JNZ, {"jne"}},
        {MN_JNA, {"jbe"}},
        {MN_JA, {"ja"}},
        {MN_JS, {"js"}},
        {MN_JNS, {"jns"}},
        {MN_JP, {"jp"}},
        {MN_JNP, {"jnp"}},
        {MN_JL, {"jl"}},
        {MN_JNL, {"jge"}},
        {MN_JNG, {"jle"}},
        {MN_JG, {"jg"}},
        {MN_JCXZ, {"jcxz", "jecxz"}}, // Capstone ignores 67 here
        {MN_JECXZ, {"jecxz"}},
        {MN_JMP, {"jmp", "ljmp"}},
        {MN_CALL, {"call", "lcall"}},
        {MN_RET, {"ret"}},
        {MN_MOVS, {"movsb", "movsw", "movsd"}},
        {MN_CMPS, {"cmpsb", "cmpsw", "cmpsd"}},
        {MN_STOS, {"stosb", "stosw", "stosd"}},
        {MN_LODS, {"lodsb", "lodsw", "lodsd"}},
        {MN_SCAS, {"scasb", "scasw", "scasd"}},
        {MN_XCHG, {"xchg"}},
        {MN_MUL, {"mul"}},
        {MN_IMUL, {"imul"}},
        {MN_DIV, {"div"}},
        {MN_IDIV, {"idiv"}},
        {MN_SETO, {"seto"}},
        {MN_SETNO, {"setno"}},
        {MN_SETB, {"setb"}},
        {MN_SETNB, {"setae"}},
        {MN_SETZ, {"sete"}},
        {MN_SETNZ, {"setne"}},
        {MN_SETNA, {"setbe"}},
        {MN_SETA, {"seta"}},
        {MN_SETS, {"sets"}},
        {MN_SETNS, {"setns"}},
        {MN_SETP, {"setp"}},
        {MN_SETNP, {"setnp"}},
        {MN_SETL, {"setl"}},
        {MN_SETNL, {"setge"}},
        {MN_SETNG, {"setle"}},
        {MN_SETG, {"setg"}},
        {MN_LOOP, {"loop"}},
        {MN_LOOPZ, {"loope"}},
        {MN_LOOPNZ, {"loopne"}},
    };
    return names;
}

// One operand in a form common to the three decoders.
struct Operand {
    enum Type { None, Register, Immediate, Relative, Memory } type = None;
    std::string reg;
    std::string base, index;
    uint32_t scale = 1;
    uint32_t value = 0;     // immediate truncated to its size, displacement, or relative target
    uint32_t size = 4;      // bytes of an immediate
    bool address16 = false; // 16-bit addressing: the displacement counts modulo 64K
    // Compares only the fields that matter for the type, so two None operands are always equal.
    bool operator==(const Operand& o) const
    {
        if (type != o.type)
            return false;
        switch (type) {
        case Register: return reg == o.reg;
        case Memory: {
            // Zydis sign-extends a 16-bit absolute offset that is zero-extended here.
            const uint32_t mask = address16 || o.address16 ? 0xFFFFu : 0xFFFFFFFFu;
            // Scale matters only when there is an index. E.g. under 16-bit addressing,
            // displacements 0xFFFF8000 and 0x8000 compare equal.
            return base == o.base && index == o.index && (index.empty() || scale == o.scale) &&
                   (value & mask) == (o.value & mask);
        }
        case Immediate: {
            // Oracle operands keep the default size of 4, so the smaller size here decides the
            // mask: an imm8 0xFF here and 0xFFFFFFFF from an oracle compare as 0xFF == 0xFF.
            const uint32_t bytes = std::min(size, o.size); // the oracles sign-extend to 32 or 64 bits
            const uint32_t mask = bytes >= 4 ? 0xFFFFFFFFu : (1u << (bytes * 8)) - 1;
            return (value & mask) == (o.value & mask);
        }
        // Compared exactly, so both sides must first use the same base: both absolute, or both raw
        // offsets.
        case Relative: return value == o.value;
        default: return true;
        }
    }
};

// Renders operands for the mismatch reports only.
std::string describe(const std::vector<Operand>& ops)
{
    std::string s;
    for (const auto& o : ops) {
        s += " [";
        switch (o.type) {
        case Operand::Register: s += o.reg; break;
        case Operand::Immediate: s += "imm " + std::to_string(o.value); break;
        case Operand::Relative: s += "rel " + std::to_string(o.value); break;
        case Operand::Memory:
            s += o.base + "+" + o.index + "*" + std::to_string(o.scale) + "+" + std::to_string(o.value);
            break;
        default: s += "none";
        }
        s += "]";
    }
    return s;
}

uint32_t sizeBytes(uint32_t sizeCode)
{
    // Any size code other than byte or word counts as 4 bytes.
    return sizeCode == OPS_BYTE ? 1 : sizeCode == OPS_WORD ? 2 : 4;
}

// relativeBase: the address the relative offsets count from, or 0 to keep them relative.
std::vector<Operand> oursOperands(const DecodedInstruction& d, uint32_t relativeBase)
{
    std::vector<Operand> out;
    for (const Disasm_Argument& a : d.operands) {
        Operand o;
        switch (a.kind) {
        case OPK_NONE: continue;
        case OPK_REGISTER:
        case OPK_SEGMENT:
        case OPK_CONTROL:
        case OPK_DEBUG:
            o.type = Operand::Register;
            o.reg = registerName(a.id);
            break;
        case OPK_IMMEDIATE:
            o.type = Operand::Immediate;
            o.value = static_cast<uint32_t>(a.value);
            o.size = sizeBytes(a.size);
            break;
        case OPK_RELATIVE:
            o.type = Operand::Relative;
            // The target is base + length + offset in 32-bit arithmetic: base 0x1000, length 2 and
            // offset 0xFFFFFFF0 give 0xFF2.
            o.value = relativeBase ? relativeBase + d.length + static_cast<uint32_t>(a.value) :
                                     static_cast<uint32_t>(a.value);
            break;
        case OPK_MEMORY:
        case OPK_ADDRESS:
        case OPK_STRING_SOURCE:
        case OPK_STRING_DESTINATION:
            o.type = Operand::Memory;
            o.base = registerName(a.base);
            o.index = registerName(a.index);
            // a.scale is a shift count, so 2 becomes a scale of 4.
            o.scale = 1u << a.scale;
            o.value = static_cast<uint32_t>(a.value);
            o.address16 = a.addressSize32 == 0;
            break;
        // Unlisted kinds are still pushed as None so that later operands keep their positions.
        default: o.type = Operand::None;
        }
        out.push_back(o);
    }
    return out;
}

// Reads the detail of Capstone's last decode; registers are lowercased, other operand types stay
// None, and immediates keep the default size of 4.
std::vector<Operand> capstoneOperands(oracle::Capstone& capstone)
{
    std::vector<Operand> out;
    const cs_x86& x86 = capstone.last().detail->x86;
    for (int i = 0; i < x86.op_count; ++i) {
        const cs_x86_op& op = x86.operands[i];
        Operand o;
        if (op.type == X86_OP_REG) {
            o.type = Operand::Register;
            o.reg = lower(capstone.registerName(op.reg));
        } else if (op.type == X86_OP_IMM) {
            o.type = Operand::Immediate;
            o.value = static_cast<uint32_t>(op.imm);
        } else if (op.type == X86_OP_MEM) {
            o.type = Operand::Memory;
            o.base = lower(capstone.registerName(op.mem.base));
            o.index = lower(capstone.registerName(op.mem.index));
            o.scale = static_cast<uint32_t>(op.mem.scale);
            o.value = static_cast<uint32_t>(op.mem.disp);
        }
        out.push_back(o);
    }
    return out;
}

// Takes only the visible operands Zydis reports, so implicit ones such as string operands are
// absent; check calls decodeFull just before using this.
std::vector<Operand> zydisOperands(oracle::Zydis& zydis)
{
    std::vector<Operand> out;
    for (int i = 0; i < zydis.last().operand_count_visible; ++i) {
        const ZydisDecodedOperand& op = zydis.operands()[i];
        Operand o;
        if (op.type == ZYDIS_OPERAND_TYPE_REGISTER) {
            o.type = Operand::Register;
            o.reg = lower(ZydisRegisterGetString(op.reg.value));
        } else if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            // Zydis flags relative immediates and gives their raw offset, which is why Zydis is
            // compared with the relative form of this decoder's operands.
            o.type = op.imm.is_relative ? Operand::Relative : Operand::Immediate;
            o.value = static_cast<uint32_t>(op.imm.value.u);
        } else if (op.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            o.type = Operand::Memory;
            o.base = op.mem.base == ZYDIS_REGISTER_NONE ? "" : lower(ZydisRegisterGetString(op.mem.base));
            o.index = op.mem.index == ZYDIS_REGISTER_NONE ? "" : lower(ZydisRegisterGetString(op.mem.index));
            o.scale = op.mem.scale;
            o.value = static_cast<uint32_t>(op.mem.disp.value);
        }
        out.push_back(o);
    }
    return out;
}

// Known operand differences, fitted here before comparing:
//   XCHG 86/87      register first here (XCHG r32, r/m32); memory first in both oracles
//   XCHG 91-97      Capstone names EAX first
//   branch targets  Capstone gives absolute immediates (compared as targets; not under 66)
//   66 then F2/F3   Capstone drops the operand size: not compared with Capstone
//   MOV Sreg, r16   Capstone names the 32-bit register: not compared with Capstone
//   string operands hidden in Zydis: compared with Capstone only
//   far pointers    one operand here, selector and offset in the oracles: not compared
//   moffs16         Zydis sign-extends the 16-bit offset: compared modulo 64K
// Returns false when the instruction is not compared with that oracle.
bool applyKnownOperandDifferences(const DecodedInstruction& d, std::vector<Operand>& theirs, bool isCapstone)
{
    // The opcode byte past the prefixes, used to tell the XCHG and MOV encodings apart.
    const uint8_t op = *d.opcode;
    // XCHG r, r/m (86, 87) names the register first; the oracles the r/m operand.
    if (d.mnemonic == MN_XCHG && (op == 0x86 || op == 0x87) && theirs.size() == 2)
        std::swap(theirs[0], theirs[1]);
    // XCHG with the accumulator (91-97): Capstone names EAX first.
    if (d.mnemonic == MN_XCHG && op >= 0x91 && op <= 0x97 && isCapstone && theirs.size() == 2) {
        std::swap(theirs[0], theirs[1]);
    }
    // Capstone gives branch targets as immediates.
    for (size_t i = 0; i < theirs.size() && i < 3; ++i) {
        if (isCapstone && d.operands[i].kind == OPK_RELATIVE && theirs[i].type == Operand::Immediate) {
            theirs[i].type = Operand::Relative;
        }
    }
    // Capstone drops the operand-size prefix when a repeat prefix follows it.
    if (isCapstone && d.operandSizePrefix && d.repeatPrefix)
        return false;
    // MOV Sreg, r16 (8E, register form): Capstone names the 32-bit register.
    if (isCapstone && d.mnemonic == MN_MOV && op == 0x8E && d.addressingForm == AF_REGISTER)
        return false;
    // String operands are implicit (hidden) in Zydis.
    if (!isCapstone && (d.accessFlags & ACC_STRING))
        return false;
    // Capstone's branch targets are absolute and wrap at 16 bits under 66.
    if (isCapstone && (d.accessFlags & ACC_TRANSFER) && d.operandSizePrefix)
        return false;
    return true;
}

// Walks real code when any is found and otherwise relies on the synthetic inputs: 4 leads × 290
// opcode rows × 256 second bytes = 296,960 candidates, of which only instructions with a listed
// mnemonic and equal lengths in all three decoders are compared.
TEST(DecoderOracleTest, OperandsAgreeForTheInstructionsThatMatter)
{
    const auto sections = realCode();
    Comparer comparer;
    auto& capstone = comparer.capstone();
    auto& zydis = comparer.zydis();
    uint64_t compared = 0;
    uint64_t mismatches = 0;
    uint64_t oraclesDisagree = 0;
    std::vector<std::string> reports;
    auto check = [&](const uint8_t* bytes) {
        DecodedInstruction d;
        d.Decode(bytes);
        const auto names = expectedNames().find(d.mnemonic);
        if (names == expectedNames().end())
            return;
        // A far pointer is one operand here but a selector and an offset in the oracles, so the
        // positions would not line up.
        if (d.operands[0].kind == OPK_FAR_POINTER)
            return; // one operand here, two in the oracles
        const auto c = capstone.decode(bytes, 32, kAddress);
        const auto z = zydis.decodeFull(bytes, 32);
        // Only instructions that all three decoders accept with the same length are compared.
        if (!c.valid || !z.valid || c.length != d.length || z.length != d.length)
            return;
        ++compared;
        std::string mnemonic = capstone.last().mnemonic;
        // Keeps the last word, so "rep movsd" becomes "movsd" and "lock add" becomes "add".
        mnemonic =
            mnemonic.substr(mnemonic.find_last_of(' ') == std::string::npos ? 0 : mnemonic.find_last_of(' ') + 1);
        bool ok = std::find(names->second.begin(), names->second.end(), mnemonic) != names->second.end();
        auto cs = capstoneOperands(capstone);
        auto zy = zydisOperands(zydis);
        // Capstone decoded at kAddress gives absolute targets, while Zydis gives raw offsets, so
        // each oracle is compared with the matching form.
        const auto oursAbsolute = oursOperands(d, static_cast<uint32_t>(kAddress));
        const auto oursRelative = oursOperands(d, 0);
        const bool csCompared = applyKnownOperandDifferences(d, cs, true);
        const bool zyCompared = applyKnownOperandDifferences(d, zy, false);
        const bool csOk = !csCompared || cs == oursAbsolute;
        const bool zyOk = !zyCompared || zy == oursRelative;
        // When the mnemonic matches and exactly one oracle agrees on operands, the case is counted
        // as an oracle disagreement instead of a mismatch; this applies only when both oracles
        // were compared.
        if (ok && csCompared && zyCompared && csOk != zyOk) {
            ++oraclesDisagree; // the oracles differ from each other; this decoder sides with one
        } else {
            ok = ok && csOk && zyOk;
        }
        if (!ok) {
            ++mismatches;
            if (reports.size() < 20) {
                reports.push_back(hex(bytes, d.length) + " " + capstone.last().mnemonic + " " + capstone.last().op_str +
                                  " | ours" + describe(oursAbsolute) + " | capstone" + describe(cs) + " | zydis" +
                                  describe(zy));
            }
        }
    };
    for (const auto& code : sections) {
        for (size_t offset = 0; offset + 32 <= code.size();) {
            check(code.data() + offset);
            // The walk steps by Zydis's length, or by one byte when Zydis rejects the input.
            const auto z = zydis.decode(code.data() + offset, 32);
            offset += z.valid ? z.length : 1;
        }
    }
    // The one-byte map and the 0F B6/B7 and SETcc rows with random operand
    // bytes, with and without 66 and 67, for the forms compilers rarely emit.
    std::mt19937 random(7);
    const std::vector<std::vector<uint8_t>> leads = {{}, {0x66}, {0x67}, {0x66, 0x67}};
    for (const auto& lead : leads) {
        for (int opcode = 0; opcode < 256 + 32 + 2; ++opcode) {
            for (int round = 0; round < 256; ++round) {
                std::vector<uint8_t> b(lead);
                if (opcode < 256) {
                    b.push_back(static_cast<uint8_t>(opcode));
                } else if (opcode < 256 + 32) {
                    b.push_back(0x0F);
                    // The 0F 80-9F rows hold the near conditional jumps and SETcc.
                    b.push_back(static_cast<uint8_t>(0x80 + opcode - 256)); // 0F 80 to 0F 9F
                } else {
                    b.push_back(0x0F);
                    // Rows 288 and 289 give 0F B6 and 0F B7, the MOVZX forms.
                    b.push_back(static_cast<uint8_t>(0xB6 + opcode - 288));
                }
                // The byte after the opcode takes all 256 values, covering every ModRM byte or
                // first immediate byte.
                b.push_back(static_cast<uint8_t>(round));
                while (b.size() < 32)
                    b.push_back(static_cast<uint8_t>(random()));
                check(b.data());
            }
        }
    }
    std::cout << "operands: " << compared << " instructions compared, " << oraclesDisagree
              << " where the oracles disagree with each other, " << mismatches << " mismatches\n";
    for (const auto& r : reports)
        std::cout << "  " << r << "\n";
    // Requires at least 100,000 compared instructions, so a run where almost nothing reaches the
    // comparison still fails.
    EXPECT_GT(compared, 100000u);
    EXPECT_EQ(mismatches, 0u);
}

} // namespace
