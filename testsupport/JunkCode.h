#pragma once
// Junk instructions for polymorphic stubs and code-like filler: register
// arithmetic that writes only the registers it is allowed to, never touches
// memory, the stack or control flow, and uses only instructions the
// cleaner's emulator executes (no SAR, MOVSX, PUSH, POP, CMP, DIV, string
// or segment instructions). Flags are clobbered, so junk must never stand
// between a flag-setting instruction and the jump that reads it.

#include <cstdint>

#include "testsupport/SeededRandom.h"
#include "testsupport/X86Encoder.h"

namespace factory {

struct JunkPolicy {
    uint8_t writable = 0;                          // bit n: register n may be written (ESP never is)
    x86::Shape favoured = x86::Shape::RegImmLarge; // shape drawn with favouredPercent chance
    uint32_t favouredPercent = 70;
};

inline uint8_t regBit(x86::Reg r)
{
    return static_cast<uint8_t>(1u << r);
}
constexpr uint8_t kAllButEsp = 0xEF;

// Emits one junk instruction.
void emitJunk(x86::Assembler& a, SeededRandom& r, const JunkPolicy& policy);
// Emits count junk instructions.
void emitJunk(x86::Assembler& a, SeededRandom& r, const JunkPolicy& policy, uint32_t count);

} // namespace factory
