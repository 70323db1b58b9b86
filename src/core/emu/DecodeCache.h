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

// Masks that select the low n bytes of an instruction's first 16 bytes,
// as two little-endian words, for n = 0 to 16.
struct InstructionByteMasks {
    uint64_t words[17][2];
    constexpr InstructionByteMasks() : words{}
    {
        for (uint32_t n = 0; n <= 16; ++n) {
            words[n][0] = n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
            words[n][1] = n >= 16 ? ~uint64_t(0) : n > 8 ? (uint64_t(1) << (8 * (n - 8))) - 1 : 0;
        }
    }
};

class DecodeCache {
public:
    // Decodes the instruction at bytes (32 readable bytes, fetched from
    // address) into out; returns its length. The hit path is inline: it
    // runs once per emulated instruction.
    uint32_t Decode(DecodedInstruction& out, const uint8_t* bytes, uint32_t address)
    {
        if (tags_) {
            const uint32_t slot = address & (kEntries - 1);
            const Tag& tag = tags_[slot];
            const uint64_t* masks = kByteMasks.words[tag.length];
            if (tag.length != 0 && tag.address == address &&
                (((Load64(bytes) & masks[0]) ^ tag.bytes[0]) | ((Load64(bytes + 8) & masks[1]) ^ tag.bytes[1])) == 0) {
                CopyKept(out, decodes_.get() + slot * sizeof(DecodedInstruction), tag.modrmKind);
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
    // (at most 16) as two little-endian words, zero past its length. Kept
    // small: the tags are made (and their memory touched) with each
    // emulator.
    struct Tag {
        uint32_t address = 0;
        uint8_t length = 0; // 0: empty
        uint8_t opcodeOffset = 0;
        uint8_t modrmKind = 0; // ModrmKind
        uint64_t bytes[2] = {};
    };
    static constexpr InstructionByteMasks kByteMasks{};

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
        case kModrmRegister: copy(kModrmReg, sizeof out); break;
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

    // Made on first use; the decodes themselves need no initialisation, so
    // only the slots in use are ever touched.
    std::unique_ptr<Tag[]> tags_;
    std::unique_ptr<unsigned char[]> decodes_;
};
