#pragma once
// The word operations an H/I decryption loop applies: value v combined with
// the immediate x (shift and rotate counts taken mod 32). A mnemonic the
// loop cannot mean gives 0xFFFFFFFF.

#include <cstdint>

#include "variants/HiLoop.h"

uint32_t applyWordOperation(uint32_t mnemonic, uint32_t v, uint32_t x);

// Every operation of the loop applied to v, in list order.
uint32_t applyLoop(const HiLoop& loop, uint32_t v);
