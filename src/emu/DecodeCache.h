#pragma once
// Remembers recent decodes by instruction address. A hit is taken only when
// the instruction's bytes are unchanged, so code that rewrites itself (or is
// rewritten behind the emulator's back) is decoded afresh; the result is
// always the one DecodedInstruction::Decode gives for the same bytes, down
// to the ModRM fields that an instruction without a ModRM byte leaves as
// they were.

#include <cstdint>
#include <memory>
#include <type_traits>

#include "emu/DecodedInstruction.h"

class DecodeCache {
public:
    // Decodes the instruction at bytes (32 readable bytes, fetched from
    // address) into out; returns its length.
    uint32_t Decode(DecodedInstruction& out, const uint8_t* bytes, uint32_t address);

private:
    static constexpr uint32_t kEntries = 512;
    static_assert(std::is_trivially_copyable<DecodedInstruction>::value, "decodes are kept as plain bytes");

    // What identifies a kept decode: the address and the instruction's bytes
    // (at most 16) as two little-endian words, with the masks that select
    // them.
    struct Tag {
        uint32_t address = 0;
        uint32_t length = 0; // 0: empty
        uint64_t bytes[2] = {};
        uint64_t masks[2] = {};
        uint32_t opcodeOffset = 0;
        uint32_t modrmKind = 0; // which ModRM fields the decode wrote (see DecodeCache.cpp)
    };

    // Made on first use; the decodes themselves need no initialisation.
    std::unique_ptr<Tag[]> tags_;
    std::unique_ptr<unsigned char[]> decodes_;
};
