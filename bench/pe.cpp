// Parsing speed of the PE image model on the corpus of real files, read from
// the page cache: files per second for a full parse (open, headers, section
// table, mapped image), against just opening each file and reading its
// first 4 KiB through the same buffered stream, measured in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/RunFigures.h"
#include "pe/PeImage.h"
#include "pe/tests/PeCorpus.h"
#include "streams/GenericBufferedStream.h"

namespace {

const std::vector<std::wstring>& corpus()
{
    static const std::vector<std::wstring> files = [] {
        std::vector<std::wstring> out;
        for (const auto& p : petest::corpusFiles()) {
            out.push_back(p.wstring());
            // Bring the file into the page cache.
            std::ifstream in(p, std::ios::binary);
            std::vector<char> chunk(1 << 20);
            while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) { }
        }
        return out;
    }();
    return files;
}

struct Opened {
    explicit Opened(const std::wstring& path)
        : window{buffer, sizeof buffer}, fileSpec{path.c_str(), streams::FileSpec::OpenReadOnly},
          stream(&window, 0, 0, &fileSpec)
    {
    }
    uint8_t buffer[4096];
    streams::BufferSpec window;
    streams::FileSpec fileSpec;
    streams::BufferedFile stream;
};

void BM_ReadFirst4KiB(benchmark::State& state)
{
    const auto& files = corpus();
    if (files.empty()) {
        state.SkipWithError(petest::kCorpusMissing);
        return;
    }
    uint8_t head[4096];
    for (auto _ : state) {
        for (const auto& path : files) {
            Opened f(path);
            // Opening fills the window with the first 4 KiB; peekAt copies it
            // out without loading the next one.
            benchmark::DoNotOptimize(f.stream.peekAt(head, sizeof head, 0));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(files.size()));
}

void BM_ParsePeImage(benchmark::State& state)
{
    const auto& files = corpus();
    if (files.empty()) {
        state.SkipWithError(petest::kCorpusMissing);
        return;
    }
    int64_t accepted = 0;
    for (auto _ : state) {
        for (const auto& path : files) {
            Opened f(path);
            PeImage image(&f.stream);
            accepted += image.error() == 0;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(files.size()));
    state.counters["accepted"] = benchmark::Counter(double(accepted) / double(state.iterations()));
}

void BM_ParsePeImageWithImports(benchmark::State& state)
{
    const auto& files = corpus();
    if (files.empty()) {
        state.SkipWithError(petest::kCorpusMissing);
        return;
    }
    for (auto _ : state) {
        for (const auto& path : files) {
            Opened f(path);
            PeImage image(&f.stream);
            benchmark::DoNotOptimize(image.error() == 0 && image.buildImports());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(files.size()));
}

BENCHMARK(BM_ReadFirst4KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePeImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePeImageWithImports)->Unit(benchmark::kMillisecond);

// Console output, then the cost of parsing relative to reading 4 KiB.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) { }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        figures.add(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double base = figures.itemsPerSecond("BM_ReadFirst4KiB");
        const double parse = figures.itemsPerSecond("BM_ParsePeImage");
        const double withImports = figures.itemsPerSecond("BM_ParsePeImageWithImports");
        if (base <= 0 || parse <= 0 || withImports <= 0)
            return;
        std::printf("files/s: read 4 KiB %.0f, parse %.0f, parse with imports %.0f\n", base, parse, withImports);
        std::printf("time of a parse / time of reading 4 KiB: %.2f (with imports %.2f)\n", base / parse,
                    base / withImports);
    }

private:
    bench::RunFigures figures;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
