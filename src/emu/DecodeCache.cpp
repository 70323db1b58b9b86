#include "emu/DecodeCache.h"

#include <cstring>

#include "emu/OpcodeEntry.h"

namespace {

// The fields that only a ModRM or register-pair byte writes.
struct ModrmFields {
    uint8_t modrmReg;
    uint8_t addressingForm;
    uint8_t modrmRm;
    uint32_t base;
    uint32_t index;
    uint32_t displacementKind;
    uint32_t defaultSegment;
    uint8_t scale;
    int32_t displacement;

    explicit ModrmFields(const DecodedInstruction& d)
        : modrmReg(d.modrmReg), addressingForm(d.addressingForm), modrmRm(d.modrmRm), base(d.base), index(d.index),
          displacementKind(d.displacementKind), defaultSegment(d.defaultSegment), scale(d.scale),
          displacement(d.displacement)
    {
    }

    void RestoreAllButRegAndRm(DecodedInstruction& d) const
    {
        d.addressingForm = addressingForm;
        d.base = base;
        d.index = index;
        d.displacementKind = displacementKind;
        d.defaultSegment = defaultSegment;
        d.scale = scale;
        d.displacement = displacement;
    }
};

uint64_t Load64(const uint8_t* p)
{
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

uint64_t LowBytesMask(uint32_t n)
{
    return n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
}

// What a decode writes of the ModRM fields.
enum ModrmKind : uint32_t {
    kNoModrm = 0,        // none of them
    kRegisterPair = 1,   // modrmReg and modrmRm
    kModrmRegister = 2,  // all of them
    kModrmMemory = 3,    // all but modrmRm
};

uint32_t ModrmKindOf(const DecodedInstruction& d)
{
    if (d.tableFlags & OF_MODRM)
        return d.addressingForm == AF_REGISTER ? kModrmRegister : kModrmMemory;
    return (d.tableFlags & OF_REGISTER_PAIR) ? kRegisterPair : kNoModrm;
}

} // namespace

uint32_t DecodeCache::Decode(DecodedInstruction& out, const uint8_t* bytes, uint32_t address)
{
    if (!tags_) {
        tags_ = std::make_unique<Tag[]>(kEntries);
        decodes_.reset(new unsigned char[kEntries * sizeof(DecodedInstruction)]);
    }
    const uint32_t slot = address & (kEntries - 1);
    Tag& tag = tags_[slot];
    unsigned char* kept = decodes_.get() + slot * sizeof(DecodedInstruction);
    if (tag.length != 0 && tag.address == address &&
        (((Load64(bytes) ^ tag.bytes[0]) & tag.masks[0]) | ((Load64(bytes + 8) ^ tag.bytes[1]) & tag.masks[1])) == 0) {
        if (tag.modrmKind == kModrmRegister) {
            std::memcpy(static_cast<void*>(&out), kept, sizeof out);
            out.start = bytes;
            out.opcode = bytes + tag.opcodeOffset;
            return tag.length;
        }
        const ModrmFields before(out);
        std::memcpy(static_cast<void*>(&out), kept, sizeof out);
        out.start = bytes;
        out.opcode = bytes + tag.opcodeOffset;
        // What the decoder would have left untouched keeps its value.
        switch (tag.modrmKind) {
        case kModrmMemory:
            out.modrmRm = before.modrmRm;
            break;
        case kRegisterPair:
            before.RestoreAllButRegAndRm(out);
            break;
        case kNoModrm:
            before.RestoreAllButRegAndRm(out);
            out.modrmReg = before.modrmReg;
            out.modrmRm = before.modrmRm;
            break;
        default:
            break;
        }
        return tag.length;
    }
    out.Decode(bytes);
    // Only valid decodes are kept: for them the decoder has read exactly
    // `length` bytes.
    if (out.mnemonic != MN_INVALID && out.length != 0 && out.length <= 16) {
        tag.address = address;
        tag.length = out.length;
        tag.masks[0] = LowBytesMask(out.length);
        tag.masks[1] = out.length > 8 ? LowBytesMask(out.length - 8) : 0;
        tag.bytes[0] = Load64(bytes) & tag.masks[0];
        tag.bytes[1] = Load64(bytes + 8) & tag.masks[1];
        tag.opcodeOffset = uint32_t(out.opcode - out.start);
        tag.modrmKind = ModrmKindOf(out);
        std::memcpy(kept, static_cast<const void*>(&out), sizeof out);
    } else {
        tag.length = 0;
    }
    return out.length;
}
