// Decoding speed of the table-driven decoder against Zydis (full decode with
// operands) and Capstone (details on), over the same buffer of real code.
// Targets: at least 2x Zydis and 5x Capstone; no allocation per decode.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/RunFigures.h"
#include "emu/DecodedInstruction.h"
#include "emu/tests/oracle/DecoderOracles.h"

namespace {

// Incremented by the replacement operator new below and read around each pass in BM_Decoder;
// relaxed ordering is enough because only the count matters.
std::atomic<uint64_t> allocations{0};

// At least a few MB of code sections from the mingw-w64 runtime DLLs, with
// 32 bytes of padding so that every decode may read a full window.
const std::vector<uint8_t>& codeBuffer()
{
    // Built once, on the first call; main makes that call before running benchmarks, so reading
    // the files is never inside a timed loop.
    static const std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> all;
        for (const auto& path : oracle::realCodeFiles()) {
            const auto code = oracle::readPe32Code(path);
            all.insert(all.end(), code.begin(), code.end());
        }
        // The padding is never decoded as code, because every benchmark stops at size minus 32.
        all.insert(all.end(), 32, 0x90);
        return all;
    }();
    return buffer;
}

void BM_Decoder(benchmark::State& state)
{
    const auto& buffer = codeBuffer();
    // Decoding stops once p reaches end, so an instruction starting just before end may read into
    // the padding but never past the buffer.
    const uint8_t* const end = buffer.data() + buffer.size() - 32;
    DecodedInstruction d;
    d.mode = 1;
    d.vendor = 0;
    uint64_t instructions = 0;
    uint64_t allocated = 0;
    for (auto _ : state) {
        const uint64_t before = allocations.load();
        // The walk depends on Decode returning a pointer past the bytes it consumed; each decode
        // counts as one instruction.
        for (const uint8_t* p = buffer.data(); p < end;) {
            p = d.Decode(p);
            benchmark::DoNotOptimize(d.operands[1].value);
            ++instructions;
        }
        // Sampling before and after each pass leaves out allocations the framework makes between
        // iterations.
        allocated += allocations.load() - before;
    }
    // The counts are summed over all iterations, so items_per_second is instructions per second,
    // the figure that RatioReporter's ratios read.
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
    state.counters["allocations"] = static_cast<double>(allocated); // over all decodes
    state.counters["bytes"] = static_cast<double>(buffer.size() - 32);
}

void BM_ZydisFull(benchmark::State& state)
{
    const auto& buffer = codeBuffer();
    const size_t size = buffer.size() - 32;
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    uint64_t instructions = 0;
    for (auto _ : state) {
        for (size_t offset = 0; offset < size;) {
            // A failed decode skips one byte, so the walk always moves forward; every attempt is
            // counted, whether it succeeded or failed.
            if (ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, buffer.data() + offset, 32, &instruction, operands))) {
                offset += instruction.length;
            } else {
                offset += 1;
            }
            benchmark::DoNotOptimize(operands[0].type);
            ++instructions;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
}

void BM_CapstoneDetail(benchmark::State& state)
{
    const auto& buffer = codeBuffer();
    const size_t size = buffer.size() - 32;
    csh handle;
    // A skipped run carries error_occurred, so RunFigures ignores it, itemsPerSecond returns 0 and
    // Finalize leaves out the Capstone ratio.
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) {
        state.SkipWithError("Capstone unavailable");
        return;
    }
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    cs_insn* insn = cs_malloc(handle);
    uint64_t instructions = 0;
    for (auto _ : state) {
        for (size_t offset = 0; offset < size;) {
            const uint8_t* code = buffer.data() + offset;
            // cs_disasm_iter advances code, left and address, but all three are reset on every
            // step; offset advances only by insn->size.
            size_t left = 32;
            uint64_t address = offset;
            if (cs_disasm_iter(handle, &code, &left, &address, insn)) {
                offset += insn->size;
            } else {
                offset += 1;
            }
            benchmark::DoNotOptimize(insn->detail->x86.op_count);
            ++instructions;
        }
    }
    cs_free(insn, 1);
    cs_close(&handle);
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
}

BENCHMARK(BM_Decoder)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZydisFull)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CapstoneDetail)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints the speed ratios after the usual console table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) { }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Handing the runs to figures_ before the console prints them does not change the result;
        // Finalize only reads figures_ after all runs are in.
        figures_.add(runs);
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // The bare names still match the registered runs, because find accepts a key that
        // continues with '/', such as "BM_Decoder/min_time:2.000".
        const double ours = figures_.itemsPerSecond("BM_Decoder");
        const double zydis = figures_.itemsPerSecond("BM_ZydisFull");
        const double capstone = figures_.itemsPerSecond("BM_CapstoneDetail");
        std::printf("instructions per second: decoder %.3g, Zydis full %.3g, Capstone detail %.3g\n", ours, zydis,
                    capstone);
        // A rate of 0 means the run is missing or failed, so the line is skipped rather than
        // dividing by zero.
        if (zydis > 0)
            std::printf("decoder / Zydis full: %.2fx (target 2x)\n", ours / zydis);
        if (capstone > 0)
            std::printf("decoder / Capstone detail: %.2fx (target 5x)\n", ours / capstone);
    }

private:
    bench::RunFigures figures_;
};

} // namespace

// Counts allocations, to show that a decode makes none.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    // Every global new in the process is counted, including the framework's; only the differences
    // taken around the decode loop are reported.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request becomes one byte, so a non-null pointer is returned as operator new
    // requires.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

// Both delete forms release with free, matching the malloc in operator new.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Less than 1 MiB means the runtime DLLs were not found, so main exits before any benchmark
    // runs.
    if (codeBuffer().size() < 1024 * 1024) {
        std::fprintf(stderr, "need the i686 mingw-w64 runtime DLLs for a buffer of real code\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
