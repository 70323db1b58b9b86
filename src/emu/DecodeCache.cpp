/*
 * Implements the miss path of DecodeCache: the instruction is decoded by
 * DecodedInstruction::Decode and, when the decode is valid, the slot chosen by the address's low
 * bits gets the tag that the inline hit path compares against. The two helpers build byte masks
 * and record which ModRM fields the decode wrote.
 */
#include "emu/DecodeCache.h"

#include "emu/OpcodeEntry.h"

namespace {

uint64_t LowBytesMask(uint32_t n)
{
    // Masks the low n bytes: n = 3 gives 0xFFFFFF. From 8 up the mask is all ones, which avoids a
    // 64-bit shift.
    return n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
}

DecodeCache::ModrmKind ModrmKindOf(const DecodedInstruction& d)
{
    if (d.tableFlags & OF_MODRM)
        return d.addressingForm == AF_REGISTER ? DecodeCache::kModrmRegister : DecodeCache::kModrmMemory;
    return (d.tableFlags & OF_REGISTER_PAIR) ? DecodeCache::kRegisterPair : DecodeCache::kNoModrm;
}

} // namespace

uint32_t DecodeCache::DecodeAndKeep(DecodedInstruction& out, const uint8_t* bytes, uint32_t address)
{
    if (!entries_)
        entries_.reset(new Entry[kEntries]); // default-initialised: the tags are set, the decodes left as they are
    // kEntries is 512, a power of two, so the mask keeps the address's low nine bits. Two
    // addresses that share those bits take turns in one slot.
    Entry& entry = entries_[address & (kEntries - 1)];
    Tag& tag = entry.tag;
    out.Decode(bytes);
    // Only valid decodes are kept: for them the decoder has read exactly
    // `length` bytes.
    if (out.mnemonic != MN_INVALID && out.length != 0 && out.length <= 16) {
        tag.address = address;
        tag.length = out.length;
        tag.masks[0] = LowBytesMask(out.length);
        // A length of 11 gives masks[0] all ones and masks[1] = 0xFFFFFF, so only the
        // instruction's own bytes take part in the hit test.
        tag.masks[1] = out.length > 8 ? LowBytesMask(out.length - 8) : 0;
        tag.bytes[0] = Load64(bytes) & tag.masks[0];
        tag.bytes[1] = Load64(bytes + 8) & tag.masks[1];
        // Kept as an offset so that a hit can point opcode into the new bytes buffer.
        tag.opcodeOffset = uint32_t(out.opcode - out.start);
        tag.modrmKind = ModrmKindOf(out);
        std::memcpy(entry.decode, static_cast<const void*>(&out), sizeof out);
    } else {
        // An empty tag makes the hit path skip this slot until a valid decode fills it again.
        tag.length = 0;
    }
    return out.length;
}
