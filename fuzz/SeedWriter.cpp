// fuzz_seeds: writes the seed corpora of the fuzz targets at run time, so
// that no large binaries live in the tree.
//
//   fuzz_seeds OUTDIR
//
// OUTDIR/<target>/ receives, per target:
//   pe, variant_*   sample-factory files of every generation the factory
//                   makes (every layout, with and without the outer key,
//                   malware-only files) and small real PE files of the
//                   corpus ($MORBANE_CORPUS, when present);
//   decoder         33-byte slices of entry code (factory and corpus);
//   emu_*           the code sections of factory samples in the emulator
//                   targets' input format (fuzz/EmuInput.h);
//   hive            the test support's empty hive, the offline tests'
//                   planted hives (hivex writes them), one with a value in
//                   big-data size and a multi-string, and copies left
//                   unflushed (sequence numbers apart, checksum wrong).
// Exit code 0 on success, 1 on a bad argument, 2 when a file cannot be written.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EmuInput.h"
#include "HiveFiles.h"
#include "PlantedVolume.h"
#include "pe/PeImage.h"
#include "pe/tests/PeCorpus.h"
#include "streams/GenericMemoryStream.h"
#include "testsupport/Factory.h"

namespace fs = std::filesystem;

namespace {

constexpr factory::Generation kGenerations[] = {factory::Generation::Basic, factory::Generation::H,
                                                factory::Generation::I, factory::Generation::J, factory::Generation::K};
constexpr uintmax_t kMaxCorpusFile = 192 * 1024;
constexpr size_t kCorpusSeeds = 40;

bool failed = false;

void write(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (dir / name).c_str());
        failed = true;
    }
}

std::vector<uint8_t> readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Named {
    std::string name;
    factory::Sample sample;
};

// A handful of samples per generation: every layout, both outer-key modes,
// and the two malware-only kinds.
std::vector<Named> factorySamples(factory::Generation g)
{
    std::vector<Named> out;
    const uint32_t layouts = factory::layoutCount(g);
    const std::string gen = factory::generationName(g);
    for (uint32_t layout = 1; layout <= layouts; ++layout) {
        for (int variant = 0; variant < 3; ++variant) {
            factory::SampleSpec recipe;
            recipe.generation = g;
            recipe.seed = 1000 * layout + variant;
            recipe.layout = layout;
            recipe.outerKey = variant == 0 ? factory::OuterKeyMode::Off : factory::OuterKeyMode::On;
            if (variant == 2) {
                recipe.malwareOnly = true;
                recipe.malwareOnlyKind = (layout % 2) ? 0 : 4;
            }
            recipe.host = factory::makeHostProgram(recipe.seed, L"host.exe", 0x800);
            if (auto s = factory::makeSample(recipe))
                out.push_back({gen + "-l" + std::to_string(layout) + "-" + std::to_string(variant), std::move(*s)});
        }
    }
    return out;
}

// Small real PE files, spread over the corpus's folders.
std::vector<fs::path> corpusSeeds()
{
    std::vector<fs::path> small;
    for (const auto& p : petest::corpusFiles()) {
        std::error_code ec;
        const auto size = fs::file_size(p, ec);
        if (!ec && size <= kMaxCorpusFile)
            small.push_back(p);
    }
    std::vector<fs::path> picked;
    if (small.empty())
        return picked;
    const size_t step = std::max<size_t>(1, small.size() / kCorpusSeeds);
    for (size_t i = 0; i < small.size() && picked.size() < kCorpusSeeds; i += step)
        picked.push_back(small[i]);
    return picked;
}

// Entry point, code section and its contents of an image.
struct CodeSection {
    bool ok = false;
    uint32_t entryOffset = 0;
    std::vector<uint8_t> bytes;
};

CodeSection codeSectionOf(std::vector<uint8_t> file)
{
    CodeSection out;
    streams::MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    PeImage image(&stream);
    if (image.error() != 0)
        return out;
    const uint32_t entry = image.ntHeaders().OptionalHeader.AddressOfEntryPoint;
    const uint32_t index = image.sectionOfRva(static_cast<int32_t>(entry));
    SectionEntry* s = index == PeImage::kNone ? nullptr : image.section(index);
    if (!s || s->SizeOfRawData == 0 || uint64_t(s->PointerToRawData) + s->SizeOfRawData > file.size())
        return out;
    out.entryOffset = entry - s->VirtualAddress;
    out.bytes.assign(file.begin() + s->PointerToRawData, file.begin() + s->PointerToRawData + s->SizeOfRawData);
    out.ok = out.entryOffset < out.bytes.size();
    return out;
}

void decoderSlices(const fs::path& dir, const std::string& stem, const CodeSection& code, size_t count)
{
    // Slices at successive offsets from the entry point, each with a mode byte.
    for (size_t i = 0; i < count && code.entryOffset + i + 32 <= code.bytes.size(); ++i) {
        std::vector<uint8_t> slice(code.bytes.begin() + code.entryOffset + i,
                                   code.bytes.begin() + code.entryOffset + i + 32);
        slice.push_back(uint8_t(i & 3));
        write(dir, stem + "-" + std::to_string(i), slice);
    }
}

void hiveSeeds(const fs::path& dir)
{
    using offlinetest::PlantedVolume;
    std::vector<offlinetest::PlantedValue> large = PlantedVolume::machineValues();
    large.push_back({"Microsoft\\Windows\\CurrentVersion\\Run",
                     "Large",
                     offlinetest::kRegBinary,
                     {},
                     0,
                     std::vector<uint8_t>(20000, 0x41)});
    large.push_back({"Microsoft\\Windows\\CurrentVersion\\Run",
                     "Many",
                     offlinetest::kRegMultiSz,
                     {L"C:\\a.exe", L"", L"C:\\b.exe"}});
    const std::pair<const char*, std::vector<offlinetest::PlantedValue>> hives[] = {
        {"empty", {}},
        {"software", PlantedVolume::machineValues()},
        {"system", PlantedVolume::systemValues()},
        {"ntuser", PlantedVolume::userValues()},
        {"large", large},
    };
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (const auto& [name, values] : hives) {
        if (!offlinetest::writeHive(dir / name, values)) {
            std::fprintf(stderr, "fuzz_seeds: cannot write the hive %s\n", name);
            failed = true;
            continue;
        }
        std::vector<uint8_t> bytes = readAll(dir / name);
        if (bytes.size() < 0x200)
            continue;
        bytes[8] ^= 1; // the secondary sequence number
        write(dir, std::string(name) + "-unflushed", bytes);
        bytes[8] ^= 1;
        bytes[0x1FC] ^= 1; // the checksum
        write(dir, std::string(name) + "-checksum", bytes);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTDIR\n");
        return 1;
    }
    const fs::path out = argv[1];
    const std::vector<std::string> variantTargets = {"variant_basic", "variant_hi", "variant_j", "variant_k"};

    size_t samples = 0;
    for (factory::Generation g : kGenerations) {
        for (const Named& n : factorySamples(g)) {
            ++samples;
            write(out / "pe", n.name, n.sample.file);
            for (const auto& t : variantTargets)
                write(out / t, n.name, n.sample.file);
            const CodeSection code = codeSectionOf(n.sample.file);
            if (!code.ok)
                continue;
            decoderSlices(out / "decoder", n.name, code, 48);
            const uint8_t selector = static_cast<uint8_t>(n.sample.facts.layout ? n.sample.facts.layout - 1 : 0);
            const auto emu = fuzz::emuInputFor(selector, code.entryOffset, code.bytes);
            write(out / "emu_basic", n.name, emu);
            write(out / "emu_j", n.name, emu);
        }
    }

    hiveSeeds(out / "hive");

    const auto real = corpusSeeds();
    for (size_t i = 0; i < real.size(); ++i) {
        const auto bytes = readAll(real[i]);
        const std::string name = "real-" + std::to_string(i) + "-" + real[i].filename().string();
        write(out / "pe", name, bytes);
        for (const auto& t : variantTargets)
            write(out / t, name, bytes);
        const CodeSection code = codeSectionOf(bytes);
        if (code.ok) {
            decoderSlices(out / "decoder", name, code, 16);
            write(out / "emu_basic", name, fuzz::emuInputFor(uint8_t(i), code.entryOffset, code.bytes));
            write(out / "emu_j", name, fuzz::emuInputFor(uint8_t(i), code.entryOffset, code.bytes));
        }
    }
    std::printf("fuzz_seeds: %zu factory samples, %zu corpus files%s into %s\n", samples, real.size(),
                real.empty() ? " (no corpus)" : "", out.c_str());
    return failed ? 2 : 0;
}
