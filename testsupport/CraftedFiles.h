#pragma once
// Hostile files for the tests and the worst-case benchmark: PE images built
// to make one stage of the cleaner do as much work as its limits let it, and
// samples whose records claim more than the program can hold. None of them
// is a real infection; they come from the same builders as the samples.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "testsupport/Factory.h"

namespace factory {

// A PE32 image of `count` sections (up to 65535) of one page each without
// file bytes: the largest section table the parser accepts.
std::vector<uint8_t> manySectionsImage(uint32_t count);

// A PE32 image whose import directory has `descriptors` descriptors that
// all share one lookup list of `thunks` names. Its entry code loops forever
// (INC EAX; JMP back).
std::vector<uint8_t> sharedThunkListImage(uint32_t descriptors, uint32_t thunks);

// A PE32 image whose entry section holds `sectionBytes` bytes, the entry
// point at its last page, with the same endless loop.
std::vector<uint8_t> largeEntrySectionImage(uint32_t sectionBytes);

// A PE32 image the basic handler recognises (a hundred register loads of a
// large immediate at the entry point) whose stub never reaches its CALL:
// every layout attempt emulates the whole step budget.
std::vector<uint8_t> endlessStubImage();

// A basic sample whose record claims a host of hostSize bytes, and the file
// length that makes the claim pass the record's bounds check (the file is
// extended with a hole to that length).
struct ClaimedHostSample {
    Sample sample;
    uint64_t fileLength = 0;
};
ClaimedHostSample claimedHostSample(uint64_t seed, uint32_t hostSize);

// Writes bytes and extends the file to length with a hole (no disk space
// where the file system supports sparse files).
bool writeExtended(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, uint64_t length);

} // namespace factory
