#pragma once
// Pieces shared by the H, I and K writers: the host block of a sample, the
// record as stored (overrides applied), its placement in a plain record
// area, and what the cleaner is expected to write back.

#include <cstdint>
#include <vector>

#include "testsupport/Factory.h"
#include "testsupport/SeededRandom.h"
#include "variants/InfectionLayout.h"

namespace factory {

// The decrypted host block of recipe (name field with terminator and padding,
// host bytes), or random bytes standing in for it in a malware-only file.
std::vector<uint8_t> plainHostBlock(const SampleSpec& recipe, SeededRandom& r);

// Sets the record fields of facts: kind 1 with the given parts, the host
// block's sizes and hostKey, or the malware-only kind; then the overrides.
void setRecordFacts(const SampleSpec& recipe, uint32_t partA, uint32_t partB, uint32_t hostKey, SeededRandom& r,
                    SampleFacts& facts);

// Replaces the record fields of facts that the overrides set.
void applyRecordOverrides(const RecordOverrides& ov, SampleFacts& facts);

// Stores the record fields of facts at the layout's RVAs in a plain record
// area that starts at RVA areaRva.
void storeRecord(const InfectionLayout& layout, uint32_t areaRva, const SampleFacts& facts, std::vector<uint8_t>& area);

// hasHost, expectationValid, restoredName and restoredBytes from the plain
// host block and the record as stored.
void setExpectation(const SampleSpec& recipe, const std::vector<uint8_t>& plainBlock, Sample& sample);

bool acceptedRecordKind(uint32_t kind);

} // namespace factory
