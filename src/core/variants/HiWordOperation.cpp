/*
 * Replays an H/I decryption loop on one 32-bit word by looking up each recorded mnemonic in a
 * fixed table of operations; applyLoop folds the whole list over the value in order.
 */
#include "variants/HiWordOperation.h"

#include "emu/Mnemonic.h"

namespace {

uint32_t rotateLeft(uint32_t v, uint32_t n)
{
    // The n == 0 case avoids a shift by 32, which is undefined for a 32-bit value.
    return n == 0 ? v : (v << n) | (v >> (32 - n));
}

struct WordOperationRow {
    uint32_t mnemonic;
    uint32_t (*apply)(uint32_t v, uint32_t x);
};

constexpr WordOperationRow kWordOperations[] = {
    {MN_ADD, [](uint32_t v, uint32_t x) { return v + x; }},
    {MN_AND, [](uint32_t v, uint32_t x) { return v & x; }},
    {MN_OR, [](uint32_t v, uint32_t x) { return v | x; }},
    {MN_ROL, [](uint32_t v, uint32_t x) { return rotateLeft(v, x % 32); }},
    {MN_ROR, [](uint32_t v, uint32_t x) { return rotateLeft(v, (32 - x % 32) % 32); }},
    {MN_SHL, [](uint32_t v, uint32_t x) { return v << (x % 32); }},
    {MN_SHR, [](uint32_t v, uint32_t x) { return v >> (x % 32); }},
    {MN_SUB, [](uint32_t v, uint32_t x) { return v - x; }},
    {MN_XOR, [](uint32_t v, uint32_t x) { return v ^ x; }},
};

} // namespace

uint32_t applyWordOperation(uint32_t mnemonic, uint32_t v, uint32_t x)
{
    for (const WordOperationRow& row : kWordOperations)
        if (row.mnemonic == mnemonic)
            return row.apply(v, x);
    return 0xFFFFFFFF;
}

uint32_t applyLoop(const HiLoop& loop, uint32_t v)
{
    for (uint32_t i = 0; i < loop.operationCount; ++i)
        v = applyWordOperation(loop.operations[i].mnemonic, v, loop.operations[i].operand);
    return v;
}
