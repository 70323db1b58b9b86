#pragma once
// Static reading of an H/I decryption stub: where its loop over the
// encrypted region begins, and the operations the loop applies to each word.

#include <cstdint>

#include "streams/IStream.h"
#include "variants/HiLoop.h"

struct HiLoopLocation {
    uint32_t loopOffset = 0; // file offset where the loop parse starts
    uint32_t regionVa = 0;   // address of the encrypted region
};

// Scans the stub's code (read from file offset stubOffset) for the
// instruction that names the working dword operand, then for a MOV of an
// address inside [codeStart, codeEnd) after which, possibly through jumps,
// an operation with an immediate on the working operand follows. Those
// look-aheads read the examined file. False when no loop is found or a
// look-ahead window cannot be read whole.
bool locateLoop(const uint8_t* stubCode, uint32_t stubCodeSize, uint32_t stubOffset, uint32_t codeStart,
                uint32_t codeEnd, streams::InputStream& file, uint64_t fileSize, HiLoopLocation& out);

// Collects the loop's operations from loopOffset on, following its jumps,
// up to the CMP of a register with the loop bound. True when at least one
// operation was found and the bound is neither 0 nor codeSpan or more.
bool parseLoop(streams::InputStream& file, uint64_t fileSize, uint32_t loopOffset, uint32_t codeSpan, HiLoop& loop);
