#pragma once
// The decryption loop of an H/I entry stub as read from its machine code:
// the operations it applies, in order, to every 32-bit word of the
// encrypted region, the loop bound and the region's address.

#include <cstdint>

struct HiOperation {
    uint32_t mnemonic = 0; // decoder id
    uint32_t operand = 0;  // the immediate
};

struct HiLoop {
    static constexpr uint32_t kMaxOperations = 32;

    HiOperation operations[kMaxOperations];
    uint32_t operationCount = 0;
    uint32_t wordCount = 0; // the loop bound, in bytes
    uint32_t regionVa = 0;

    bool full() const { return operationCount == kMaxOperations; }
    void append(uint32_t mnemonic, uint32_t operand)
    {
        if (!full())
            operations[operationCount++] = {mnemonic, operand};
    }
    void clear()
    {
        operationCount = 0;
        wordCount = 0;
    }
};
