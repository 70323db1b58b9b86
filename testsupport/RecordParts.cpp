#include "testsupport/RecordParts.h"

#include "bytes/LittleEndian.h"
#include "testsupport/HostBlock.h"
#include "testsupport/PeBuilder.h"

namespace factory {

std::vector<uint8_t> plainHostBlock(const SampleSpec& recipe, SeededRandom& r)
{
    if (recipe.malwareOnly) {
        const uint32_t n = r.between(0x40, 0x200);
        return r.bytes(n);
    }
    std::vector<uint8_t> nameField = utf16Bytes(recipe.host.name);
    if (recipe.nameTerminator)
        nameField.insert(nameField.end(), {0, 0});
    const std::vector<uint8_t> padding = r.bytes(recipe.nameFieldPadding);
    nameField.insert(nameField.end(), padding.begin(), padding.end());
    HostBlockParts parts;
    parts.seed = r.next32();
    parts.unused1 = r.next32();
    parts.unused2 = r.next32();
    parts.nameField = nameField;
    parts.host = recipe.host.bytes;
    return assembleHostBlock(parts);
}

void setRecordFacts(const SampleSpec& recipe, uint32_t partA, uint32_t partB, uint32_t hostKey, SeededRandom& r,
                    SampleFacts& facts)
{
    facts.kind = recipe.malwareOnly ? recipe.malwareOnlyKind : 1;
    if (recipe.malwareOnly) {
        if (facts.kind == 4) {
            facts.partA = r.below(0x10000);
            facts.partB = r.below(0x10000);
        }
    } else {
        uint32_t nameLength = static_cast<uint32_t>(utf16Bytes(recipe.host.name).size()) + recipe.nameFieldPadding;
        if (recipe.nameTerminator)
            nameLength += 2;
        facts.partA = partA;
        facts.partB = partB;
        facts.nameLength = nameLength;
        facts.hostSize = static_cast<uint32_t>(recipe.host.bytes.size());
        facts.hostKey = hostKey;
    }
    applyRecordOverrides(recipe.overrides, facts);
}

void applyRecordOverrides(const RecordOverrides& ov, SampleFacts& facts)
{
    facts.partA = ov.partA.value_or(facts.partA);
    facts.partB = ov.partB.value_or(facts.partB);
    facts.kind = ov.kind.value_or(facts.kind);
    facts.nameLength = ov.nameLength.value_or(facts.nameLength);
    facts.hostSize = ov.hostSize.value_or(facts.hostSize);
    facts.hostKey = ov.hostKey.value_or(facts.hostKey);
}

void storeRecord(const InfectionLayout& layout, uint32_t areaRva, const SampleFacts& facts, std::vector<uint8_t>& area)
{
    le::store32(area, layout.rvaPartA - areaRva, facts.partA);
    le::store32(area, layout.rvaPartB - areaRva, facts.partB);
    le::store32(area, layout.rvaKind - areaRva, facts.kind);
    le::store32(area, layout.rvaNameLength - areaRva, facts.nameLength);
    le::store32(area, layout.rvaHostSize - areaRva, facts.hostSize);
    le::store32(area, layout.rvaHostKey - areaRva, facts.hostKey);
}

void setExpectation(const SampleSpec& recipe, const std::vector<uint8_t>& plainBlock, Sample& sample)
{
    const SampleFacts& facts = sample.facts;
    const RecordOverrides& ov = recipe.overrides;
    sample.hasHost = !recipe.malwareOnly;
    sample.expectationValid = !ov.kind && !ov.partA && !ov.partB && !ov.hostKey;
    if (!sample.hasHost)
        return;
    const uint32_t total = facts.nameLength + facts.hostSize;
    if (8 + static_cast<uint64_t>(total) > plainBlock.size()) {
        sample.expectationValid = false;
        return;
    }
    const uint32_t nameBytes =
        (facts.nameLength % 2 == 1 && facts.nameLength > 1) ? facts.nameLength - 1 : facts.nameLength;
    const std::vector<uint8_t> field(plainBlock.begin() + 8, plainBlock.begin() + 8 + facts.nameLength);
    sample.restoredName = restoredName(field, facts.nameLength);
    sample.restoredBytes.assign(plainBlock.begin() + 8 + nameBytes, plainBlock.begin() + 8 + total);
}

bool acceptedRecordKind(uint32_t kind)
{
    return kind == 0 || kind == 1 || kind == 4;
}

} // namespace factory
