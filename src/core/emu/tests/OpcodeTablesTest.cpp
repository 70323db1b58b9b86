/*
 * Checks the static opcode tables, both their overall shape and the exact contents of chosen rows.
 * The first test walks the root table and the x87 table. For each selector it checks that the
 * sub-table fits in the pool, and for each leaf it checks the mnemonic range, the operand list and
 * the flags. It also gathers every reachable mnemonic so that each assigned id from 1 to 592 is
 * shown to have an encoding. The second test reaches entries by indexing from a selector's target
 * and compares them with literal values; one instruction goes through the decoder instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "emu/DecodedInstruction.h"
#include "emu/OpcodeTables.h"

namespace {

// Every selector kind except the vendor split; isSelector counts a vendor split only when both
// vendor bits are set together.
constexpr uint32_t kSelectorOnly = kSelectorFlags & ~(OF_INTEL | OF_AMD);

// Number of entries a selector entry's sub-table has.
uint32_t subTableSize(uint32_t flags)
{
    // The kinds are tested in this order, so the first one that matches sets the size. A selector
    // with none of these flags splits two ways, as 0x90 does into NOP and PAUSE at sub-entries 0
    // and 1.
    if (flags & (OF_ESCAPE | OF_ESCAPE3))
        return 256;
    if (flags & (OF_GROUP_REG | OF_GROUP_RM | OF_LOW3_CONSUMED))
        return 8;
    if (flags & OF_MANDATORY_PREFIX)
        return 4;
    return 2;
}

bool isSelector(const OpcodeEntry& e)
{
    // For example, flags of OF_INTEL alone don't make a selector here, but OF_INTEL together with
    // OF_AMD does.
    return (e.flags & kSelectorOnly) != 0 || (e.flags & (OF_INTEL | OF_AMD)) == (OF_INTEL | OF_AMD);
}

void checkEntry(const OpcodeEntry& e, std::set<uint32_t>& mnemonics)
{
    // A prefix row's target is not a mnemonic; the prefix rows checked below hold targets 0 to 10.
    if (e.flags & (OF_PREFIX | OF_X87_ESCAPE))
        return;
    if (isSelector(e)) {
        EXPECT_LE(e.target + subTableSize(e.flags), kOpcodeTableSize);
        // One selection per entry: the decoder applies each kind once.
        EXPECT_EQ(__builtin_popcount(e.flags & kSelectorOnly) + ((e.flags & OF_INTEL) ? 1 : 0), 1) << e.flags;
        return;
    }
    // The bound 592 matches the highest id walked by the reachability loop in the first test.
    EXPECT_LE(e.target, 592u);
    // An invalid slot carries no flags at all, so the decoder has nothing to act on there.
    if (e.target == MN_INVALID) {
        EXPECT_EQ(e.flags, 0u);
        return;
    }
    mnemonics.insert(e.target);
    for (uint8_t type : e.operandTypes)
        EXPECT_LE(type, OT_LAST);
    // Operands end at the first 0.
    for (int i = 1; i < 3; ++i) {
        // Operand lists are packed: once a slot is OT_NONE, every later slot must be OT_NONE too.
        if (e.operandTypes[i - 1] == OT_NONE) {
            EXPECT_EQ(e.operandTypes[i], OT_NONE);
        }
    }
    EXPECT_FALSE((e.flags & OF_MODRM) && (e.flags & OF_REGISTER_PAIR));
}

TEST(OpcodeTablesTest, EveryLeafIsInRangeAndEverySelectorPointsInsideThePool)
{
    std::set<uint32_t> mnemonics;
    for (const OpcodeEntry& e : kOpcodeTable)
        checkEntry(e, mnemonics);
    for (const OpcodeEntry& e : kX87Table) {
        // Within the x87 table the only selection allowed is by the rm field.
        EXPECT_EQ(e.flags & (kSelectorOnly & ~OF_GROUP_RM), 0u);
        checkEntry(e, mnemonics);
    }
    // Every assigned mnemonic id is reached by some encoding.
    const std::set<uint32_t> unassigned = {54, 199, 200, 201, 281, 282};
    for (uint32_t id = 1; id <= 592; ++id) {
        if (unassigned.count(id) == 0) {
            // The mnemonic set holds each id at most once, so a count of 1 just means the id was
            // reached.
            EXPECT_EQ(mnemonics.count(id), 1u) << "mnemonic " << id;
        }
    }
}

TEST(OpcodeTablesTest, TellingRowsHold)
{
    const OpcodeEntry* root = kOpcodeTable;
    // Resolves slot i of the sub-table that a selector entry points to.
    auto sub = [](const OpcodeEntry& e, uint32_t i) -> const OpcodeEntry& { return kOpcodeTable[e.target + i]; };
    struct Row {
        const OpcodeEntry& entry;
        uint32_t target;
        uint32_t flags;
        uint8_t a, b;
    };
    const OpcodeEntry& escape = root[0x0F];
    const Row rows[] = {
        {root[0x00], MN_ADD, 0x00802001, OT_Eb, OT_Gb},
        {root[0x04], MN_ADD, 0, OT_AL, OT_Ib},
        {root[0x26], 0, 0x2, OT_NONE, OT_NONE},
        {root[0x70], MN_JO, 0xC000, OT_Jb, OT_NONE},
        {sub(root[0x83], 0), MN_ADD, 0x00802101, OT_Ev, OT_Ibs},
        {root[0x8D], MN_LEA, 0x1, OT_Gv, OT_M},
        {sub(root[0x90], 0), MN_NOP, 0, OT_NONE, OT_NONE},
        {sub(root[0x90], 1), MN_PAUSE, 0, OT_NONE, OT_NONE},
        {root[0xA4], MN_MOVS, 0x2800, OT_Yb, OT_Xb},
        {root[0xC3], MN_RET, 0x8000, OT_NONE, OT_NONE},
        {kX87Table[0], MN_FADD, 0x1101, OT_FMdr, OT_NONE},
        {kX87Table[1], MN_FADD, 0x80, OT_ST0, OT_STi},
        {sub(root[0xE3], 0), MN_JCXZ, 0xC000, OT_Jb, OT_NONE},
        {sub(root[0xE3], 1), MN_JECXZ, 0xC000, OT_Jb, OT_NONE},
        {root[0xE8], MN_CALL, 0x8000, OT_Jz, OT_NONE},
        {sub(root[0xFF], 2), MN_CALL, 0x9101, OT_Ev, OT_NONE},
        {sub(sub(escape, 0x10), 0), MN_MOVUPS, 0x1001, OT_Vx, OT_Wx},
        {sub(sub(escape, 0x10), 1), MN_MOVSS, 0x1001, OT_Vx, OT_Wd},
        {sub(sub(escape, 0x10), 2), MN_MOVUPD, 0x1001, OT_Vx, OT_Wx},
        {sub(sub(escape, 0x10), 3), MN_MOVSD, 0x1001, OT_Vx, OT_Wq},
        {sub(escape, 0x20), MN_MOV, 0x80, OT_Rd, OT_Cd},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "target " << r.target);
        EXPECT_EQ(r.entry.target, r.target);
        EXPECT_EQ(r.entry.flags, r.flags);
        EXPECT_EQ(r.entry.operandTypes[0], r.a);
        EXPECT_EQ(r.entry.operandTypes[1], r.b);
    }
    EXPECT_EQ(root[0x0F].flags, 0x20u);
    EXPECT_EQ(root[0x80].flags, 0x4u);
    EXPECT_EQ(root[0x90].flags, 0x200000u);
    EXPECT_EQ(root[0xE3].flags, 0x10u);
    for (int b = 0xD8; b <= 0xDF; ++b)
        EXPECT_EQ(root[b].flags, 0x200u);
    EXPECT_EQ(sub(escape, 0x01).flags, 0x180000u);
    EXPECT_EQ(sub(escape, 0x10).flags, 0x10000u);
    EXPECT_EQ(sub(escape, 0x38).flags, 0x180000u);
    EXPECT_EQ(sub(sub(escape, 0x38), 0).flags, 0x400000u);
    const uint8_t prefixBytes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
    // A prefix row's target is its position in this list, so the list order must follow the order
    // the tables use.
    for (uint32_t code = 0; code < sizeof prefixBytes; ++code) {
        EXPECT_EQ(root[prefixBytes[code]].flags, 0x2u);
        EXPECT_EQ(root[prefixBytes[code]].target, code);
    }
    // 0F C7 /1 through the decoder, since the group sits below a prefix table.
    const uint8_t cmpxchg8b[] = {0x0F, 0xC7, 0x08};
    DecodedInstruction d;
    d.Decode(cmpxchg8b);
    EXPECT_EQ(d.mnemonic, MN_CMPXCHG8B);
    EXPECT_EQ(d.tableFlags, 0x00882001u);
    EXPECT_EQ(d.operands[0].size, OPS_QWORD);
}

} // namespace
