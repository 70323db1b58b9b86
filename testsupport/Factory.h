#pragma once
// The sample factory: builds every infected file, malware-only file and
// expected restored host that the unit tests, the end-to-end tests and the
// demo use. No real samples exist; these are made from the file formats the
// cleaner reads, and the same recipe gives the same bytes on every platform.
//
// Making a sample of generation G with seed S, layout L, host bytes H and
// host name N:
//
//     factory::SampleSpec recipe;
//     recipe.generation = factory::Generation::Basic; // G
//     recipe.seed = S;                                 // any 64-bit value
//     recipe.layout = L;                               // 1-based row of G's layout table
//     recipe.host.name = N;                            // std::wstring, stored as UTF-16LE
//     recipe.host.bytes = H;                           // std::vector<uint8_t>
//     std::optional<factory::Sample> s = factory::makeSample(recipe);
//     // s->file: the infected PE file; s->restoredName and s->restoredBytes:
//     // what the cleaner must write back; s->facts: keys, offsets, record.
//
// A malware-only file: recipe.malwareOnly = true (recipe.malwareOnlyKind 0 or 4;
// the host is ignored). makeSample returns nullopt for a generation that is
// not implemented or an out-of-range layout. makeHostProgram builds a small
// valid PE32 program to serve as H. writeSample (SampleWriter.h) stores a
// sample and its expected host in a directory.
//
// Options: outerKey chooses whether the entry stub also applies the outer
// key to the host block (Random decides per seed); nameTerminator and
// nameFieldPadding shape the stored name field (padding makes odd name
// lengths); overrides replace record fields as stored, for tests of rejected
// records (the host block is still built from the true values, and
// restoredBytes/restoredName are only meaningful while expectationValid).
//
// Adding a generation: write GenerationX.h/.cpp beside GenerationBasic (a
// function Sample-from-SampleSpec built on PeBuilder, x86::Assembler,
// SeededRandom and HostBlock), add its layout table, and add a case to
// makeSample in Factory.cpp. Fill SampleFacts with what applies and leave the
// rest 0.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace factory {

enum class Generation { Basic, H, I, K, J };

enum class OuterKeyMode { Random, Off, On };

struct HostProgram {
    std::wstring name;
    std::vector<uint8_t> bytes;
};

// Record fields to store instead of the true ones.
struct RecordOverrides {
    std::optional<uint32_t> partA, partB, kind, nameLength, hostSize, hostKey;
    bool any() const { return partA || partB || kind || nameLength || hostSize || hostKey; }
};

struct SampleSpec {
    Generation generation = Generation::Basic;
    uint64_t seed = 1;
    uint32_t layout = 1;
    bool malwareOnly = false;
    uint32_t malwareOnlyKind = 0; // 0 or 4
    HostProgram host;
    OuterKeyMode outerKey = OuterKeyMode::Random;
    bool nameTerminator = false;   // a NUL after the name, counted in nameLength
    uint32_t nameFieldPadding = 0; // random bytes after the name, counted in nameLength
    bool withImports = true;       // give the malware image an import directory
    RecordOverrides overrides;
};

// What was built, for tests that check a handler's intermediate results.
// Addresses are virtual addresses (image base included) unless named RVA.
struct SampleFacts {
    uint32_t layout = 0;
    uint32_t imageBase = 0;
    uint32_t entryRva = 0;
    uint32_t baseOfCode = 0;
    uint32_t codeVa = 0;     // address the stub calls: start of the decrypted code
    uint32_t codeOffset = 0; // its file offset
    uint32_t copyLength = 0; // bytes the entry stub decrypts at codeVa
    uint32_t stubLength = 0; // second-stage code before the record area
    uint32_t innerKey = 0;
    bool outerLoop = false;
    uint32_t outerKey = 0;         // 0 without an outer loop
    uint32_t callOffset = 0;       // offset of the CALL from the entry point
    uint8_t callRegister = 0;      // register number of that CALL
    uint32_t stubInstructions = 0; // instructions before the CALL
    uint32_t regImmCount = 0;      // first 100 instructions: register, immediate >= 0x10000
    uint32_t regRegCount = 0;      // first 100 instructions: two registers
    // The record as stored (overrides included).
    uint32_t partA = 0, partB = 0, kind = 0, nameLength = 0, hostSize = 0, hostKey = 0;
    uint32_t hostOffset = 0; // file offset of the host block (0 without one)
    uint32_t hostBlockLength = 0;
    uint32_t hostBlockVa = 0;
};

struct Sample {
    std::vector<uint8_t> file;
    bool hasHost = false;
    bool expectationValid = true;
    std::wstring restoredName;          // name the cleaner restores the host under
    std::vector<uint8_t> restoredBytes; // bytes it writes
    std::vector<uint8_t> decryptedCode; // copyLength bytes at codeVa after the stub ran
    SampleFacts facts;
};

std::optional<Sample> makeSample(const SampleSpec& recipe);

// The sample of recipe, or where the factory declines its seed (a few seeds
// of some generations cannot be built, e.g. when the basic stub's outer loop
// would leave the entry code), of the next of up to 64 seeds, seed + 1000,
// seed + 2000, ...; nullopt when every one is declined or the recipe is
// invalid.
std::optional<Sample> makeSampleTryingSeeds(SampleSpec recipe);

// A small runnable PE32 console program (it calls ExitProcess with
// exitCode), of about `size` bytes, different for every seed.
HostProgram makeHostProgram(uint64_t seed, const std::wstring& name, uint32_t size = 0x2000, uint8_t exitCode = 0);

const char* generationName(Generation g);
std::optional<Generation> generationFromName(const std::string& name);
// Number of layouts of a generation (0 when not implemented).
uint32_t layoutCount(Generation g);

} // namespace factory
