// Time of one J detect, which emulates up to 40,000 instructions of the
// entry code: on clean PE32 programs with imports (the factory's host
// program, and the PE32 files with imports of the real-file corpus when it
// is present) and on J samples. Each file is read from the page cache; the
// scratch files go to a directory of the benchmark's own.
//
// Report medians: --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include "bench/WorkDir.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pe/PeImage.h"
#include "pe/tests/PeCorpus.h"
#include "streams/GenericMemoryStream.h"
#include "testsupport/Factory.h"
#include "testsupport/GenerationJ.h"
#include "testsupport/SampleWriter.h"
#include "variants/MorbaneVariantJ.h"

namespace fs = std::filesystem;

namespace {

// The files and the handler's scratch files.
const fs::path& workDir()
{
    return benchsupport::workDir("morbane-bench-j-");
}

std::wstring store(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const fs::path p = workDir() / name;
    factory::writeBytes(p, bytes);
    return p.wstring();
}

const std::vector<std::wstring>& hostPrograms()
{
    static const std::vector<std::wstring> files = [] {
        std::vector<std::wstring> out;
        for (uint64_t seed = 1; seed <= 8; ++seed)
            out.push_back(store("clean" + std::to_string(seed) + ".exe",
                                factory::makeHostProgram(seed, L"clean.exe", 0x4000).bytes));
        return out;
    }();
    return files;
}

bool isPe32WithImports(const fs::path& p)
{
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec || size > (64u << 20))
        return false;
    std::vector<uint8_t> bytes(size);
    FILE* f = std::fopen(p.string().c_str(), "rb");
    if (!f)
        return false;
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size())
        return false;
    streams::MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
    PeImage image(&stream);
    return image.error() == 0 && image.isPE32() && image.buildImports() && !image.imports().empty();
}

const std::vector<std::wstring>& corpusPe32()
{
    static const std::vector<std::wstring> files = [] {
        std::vector<std::wstring> out;
        for (const fs::path& p : petest::corpusFiles())
            if (out.size() < 40 && isPe32WithImports(p))
                out.push_back(p.wstring());
        return out;
    }();
    return files;
}

const std::vector<std::wstring>& jSamples()
{
    static const std::vector<std::wstring> files = [] {
        std::vector<std::wstring> out;
        for (uint64_t seed = 1; seed <= 8; ++seed) {
            factory::SampleSpec recipe;
            recipe.generation = factory::Generation::J;
            recipe.seed = seed;
            recipe.layout = 1 + uint32_t(seed % factory::kJLayoutCount);
            recipe.host = factory::makeHostProgram(seed, L"host.exe");
            if (std::optional<factory::Sample> s = factory::makeSample(recipe))
                out.push_back(store("j" + std::to_string(seed) + ".exe", s->file));
        }
        return out;
    }();
    return files;
}

// One detect per iteration, cycling through the files.
void detectEach(benchmark::State& state, const std::vector<std::wstring>& files, bool expected)
{
    if (files.empty()) {
        state.SkipWithError("no files");
        return;
    }
    MorbaneVariantJ handler;
    size_t i = 0, wrong = 0;
    for (auto _ : state) {
        const bool detected = handler.detect(files[i]);
        benchmark::DoNotOptimize(detected);
        wrong += detected != expected;
        i = (i + 1) % files.size();
    }
    if (wrong != 0)
        state.SkipWithError("a file got the wrong verdict");
}

void BM_DetectCleanHostProgram(benchmark::State& state)
{
    detectEach(state, hostPrograms(), false);
}

void BM_DetectCleanCorpusPe32(benchmark::State& state)
{
    if (corpusPe32().empty()) {
        state.SkipWithError(petest::kCorpusMissing);
        return;
    }
    detectEach(state, corpusPe32(), false);
}

void BM_DetectJSample(benchmark::State& state)
{
    detectEach(state, jSamples(), true);
}

} // namespace

BENCHMARK(BM_DetectCleanHostProgram)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectCleanCorpusPe32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectJSample)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
