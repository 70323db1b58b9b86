// The basic handler on one file: detect (the shape count at the entry
// point) and clean (emulation of the stub for each layout tried, record,
// host decryption and write). Reported as the median of many repetitions.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "log/Log.h"
#include "testsupport/Factory.h"
#include "testsupport/SampleWriter.h"
#include "variants/MorbaneVariantBasic.h"

namespace {

namespace fs = std::filesystem;

// A directory of its own with the log open in it, removed at exit.
struct BenchArea {
    BenchArea()
    {
        dir = fs::temp_directory_path() /
              ("morbane-bench-basic-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir);
        theLog.open((dir / "bench.log").wstring());
    }
    ~BenchArea()
    {
        theLog.close();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::wstring put(const std::wstring& name, const std::vector<uint8_t>& bytes) const
    {
        const fs::path p = dir / name;
        factory::writeBytes(p, bytes);
        return p.wstring();
    }
    fs::path dir;
};

BenchArea& area()
{
    static BenchArea a;
    return a;
}

factory::Sample sample(uint32_t layout, factory::OuterKeyMode outer)
{
    factory::SampleSpec recipe;
    recipe.seed = 77 + layout;
    recipe.layout = layout;
    recipe.outerKey = outer;
    recipe.host = factory::makeHostProgram(9, L"host.exe", 0x8000);
    return factory::makeSampleTryingSeeds(recipe).value_or(factory::Sample());
}

void BM_DetectInfected(benchmark::State& state)
{
    const std::wstring path = area().put(L"detect.exe", sample(1, factory::OuterKeyMode::On).file);
    MorbaneVariantBasic handler;
    for (auto _ : state)
        benchmark::DoNotOptimize(handler.detect(path));
}

void BM_DetectCleanProgram(benchmark::State& state)
{
    const std::wstring path = area().put(L"program.exe", factory::makeHostProgram(3, L"program.exe", 0x8000).bytes);
    MorbaneVariantBasic handler;
    for (auto _ : state)
        benchmark::DoNotOptimize(handler.detect(path));
}

// Layout 1 fits at the first attempt, layout 7 after six failed ones.
void BM_Clean(benchmark::State& state)
{
    const uint32_t layout = static_cast<uint32_t>(state.range(0));
    const factory::Sample s = sample(layout, factory::OuterKeyMode::On);
    const std::wstring path = area().put(L"clean" + std::to_wstring(layout) + L".exe", s.file);
    const fs::path restored = area().dir / s.restoredName;
    MorbaneVariantBasic handler;
    for (auto _ : state) {
        bool hostRestored = false, reserved = false, handled = false;
        if (!handler.clean(path, &hostRestored, &reserved, &handled))
            state.SkipWithError("clean failed");
        state.PauseTiming();
        fs::remove(restored);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_DetectInfected)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_DetectCleanProgram)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_Clean)->Arg(1)->Arg(7)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
