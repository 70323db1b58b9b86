#pragma once
// Remembers recent decodes by instruction address. A hit is taken only when
// the instruction's bytes are unchanged, so code that rewrites itself (or is
// rewritten behind the emulator's back) is decoded afresh; the result is
// always the one DecodedInstruction::Decode gives for the same bytes, down
// to the ModRM fields that an instruction without a ModRM byte leaves as
// they were.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "emu/DecodedInstruction.h"

class DecodeCache {
public:
    // Decodes the instruction at bytes (32 readable bytes, fetched from
    // address) into out; returns its length. The hit path is inline: it
    // runs once per emulated instruction.
    uint32_t Decode(DecodedInstruction& out, const uint8_t* bytes, uint32_t address)
    {
        if (entries_) {
            const Entry& entry = entries_[address & (kEntries - 1)];
            const Tag& tag = entry.tag;
            if (tag.length != 0 && tag.address == address &&
                (((Load64(bytes) ^ tag.bytes[0]) & tag.masks[0]) |
                 ((Load64(bytes + 8) ^ tag.bytes[1]) & tag.masks[1])) == 0) {
                CopyKept(out, entry.decode, tag.modrmKind);
                out.start = bytes;
                out.opcode = bytes + tag.opcodeOffset;
                return tag.length;
            }
        }
        return DecodeAndKeep(out, bytes, address);
    }

    // What a decode writes of the ModRM fields.
    enum ModrmKind : uint32_t {
        kNoModrm = 0,       // none of them
        kRegisterPair = 1,  // modrmReg and modrmRm
        kModrmRegister = 2, // all of them
        kModrmMemory = 3,   // all but modrmRm
    };

private:
    static constexpr uint32_t kEntries = 512;
    static_assert(std::is_trivially_copyable<DecodedInstruction>::value, "decodes are kept as plain bytes");
    static_assert(std::is_standard_layout<DecodedInstruction>::value, "decodes are copied in field ranges");

    // What identifies a kept decode: the address and the instruction's bytes
    // (at most 16) as two little-endian words, with the masks that select
    // them.
    struct Tag {
        uint32_t address = 0;
        uint32_t length = 0; // 0: empty
        uint64_t bytes[2] = {};
        uint64_t masks[2] = {};
        uint32_t opcodeOffset = 0;
        uint32_t modrmKind = 0; // ModrmKind
    };

    static uint64_t Load64(const uint8_t* p)
    {
        uint64_t x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }

    // Copies a kept decode into out; the ModRM fields its decode did not
    // write keep the values they have in out, as with the decoder itself.
    static void CopyKept(DecodedInstruction& out, const unsigned char* kept, uint32_t modrmKind)
    {
        unsigned char* to = reinterpret_cast<unsigned char*>(&out);
        const auto copy = [to, kept](size_t from, size_t end) { std::memcpy(to + from, kept + from, end - from); };
        constexpr size_t kModrmReg = offsetof(DecodedInstruction, modrmReg);
        constexpr size_t kModrmRm = offsetof(DecodedInstruction, modrmRm);
        constexpr size_t kTableFlags = offsetof(DecodedInstruction, tableFlags);
        static_assert(offsetof(DecodedInstruction, addressingForm) == kModrmReg + 1 && kModrmRm == kModrmReg + 2,
                      "modrmReg, addressingForm and modrmRm are adjacent");
        copy(0, kModrmReg);
        switch (modrmKind) {
        case kModrmRegister:
            copy(kModrmReg, sizeof out);
            break;
        case kModrmMemory:
            copy(kModrmReg, kModrmRm);
            copy(offsetof(DecodedInstruction, base), sizeof out);
            break;
        case kRegisterPair:
            copy(kModrmReg, kModrmReg + 1);
            copy(kModrmRm, kModrmRm + 1);
            copy(kTableFlags, kTableFlags + sizeof out.tableFlags);
            break;
        default: // kNoModrm
            copy(kTableFlags, kTableFlags + sizeof out.tableFlags);
            break;
        }
    }

    uint32_t DecodeAndKeep(DecodedInstruction& out, const uint8_t* bytes, uint32_t address);

    // A kept decode with its tag, side by side.
    struct Entry {
        Tag tag;
        alignas(16) unsigned char decode[sizeof(DecodedInstruction)]; // needs no initialisation
    };

    // Made on first use.
    std::unique_ptr<Entry[]> entries_;
};
