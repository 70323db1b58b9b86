/*
 * Decodes instructions and keeps each valid decode in a direct-mapped slot chosen by the low bits
 * of its address. The slot's tag holds the address, the length and the instruction's bytes masked
 * to that length.
 */
#include "emu/DecodeCache.h"

#include "emu/OpcodeEntry.h"

namespace {

DecodeCache::ModrmKind ModrmKindOf(const DecodedInstruction& d)
{
    if (d.tableFlags & OF_MODRM)
        return d.addressingForm == AF_REGISTER ? DecodeCache::kModrmRegister : DecodeCache::kModrmMemory;
    return (d.tableFlags & OF_REGISTER_PAIR) ? DecodeCache::kRegisterPair : DecodeCache::kNoModrm;
}

} // namespace

uint32_t DecodeCache::DecodeAndKeep(DecodedInstruction& out, const uint8_t* bytes, uint32_t address)
{
    // Both arrays are allocated on the first call.
    if (!tags_) {
        tags_ = std::make_unique<Tag[]>(kEntries);
        decodes_.reset(new unsigned char[kEntries * sizeof(DecodedInstruction)]);
    }
    // Addresses that share these low bits share a slot, and the newer decode replaces the older
    // one.
    const uint32_t slot = address & (kEntries - 1);
    Tag& tag = tags_[slot];
    out.Decode(bytes);
    // Only valid decodes are kept: for them the decoder has read exactly
    // `length` bytes.
    if (out.mnemonic != MN_INVALID && out.length != 0 && out.length <= 16) {
        // The masks keep only the first length bytes of the 16 loaded, so whatever follows the
        // instruction stays out of the tag.
        const uint64_t* masks = kByteMasks.words[out.length];
        tag.address = address;
        tag.length = uint8_t(out.length);
        tag.bytes[0] = Load64(bytes) & masks[0];
        tag.bytes[1] = Load64(bytes + 8) & masks[1];
        tag.opcodeOffset = uint8_t(out.opcode - out.start);
        tag.modrmKind = uint8_t(ModrmKindOf(out));
        std::memcpy(decodes_.get() + slot * sizeof(DecodedInstruction), static_cast<const void*>(&out), sizeof out);
    } else {
        // A zero length marks the slot empty, so a failed decode also drops whatever the slot
        // held.
        tag.length = 0;
    }
    return out.length;
}
