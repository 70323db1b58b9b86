// The micro-emulator against Unicorn on the same code:
//  (a) a long decryption loop (about 6.3 million instructions) with a step
//      callback that accepts every instruction, in instructions per second;
//      Unicorn with a per-instruction code hook and without one;
//  (b) a short run as the variants do it: load a 0x3000-byte buffer and a
//      64 KiB region, create the stack, run 40,000 instructions; time per
//      run including set-up and tear-down; Unicorn with its engine set-up,
//      mapping and run of the same code.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bytes/LittleEndian.h"
#include "emu/MicroEmulator.h"
#include "streams/GenericMemoryStream.h"

#if __has_include(<unicorn/unicorn.h>)
#include <unicorn/unicorn.h>
#define MORBANE_BENCH_UNICORN 1
#endif

namespace {

constexpr uint32_t kCodeBase = 0x401000;
constexpr uint32_t kCodeSize = 0x3000;
constexpr uint32_t kDataBase = 0x500000;
constexpr uint32_t kDataSize = 0x10000;
constexpr uint32_t kStackBase = 0x120000;
constexpr uint32_t kStackSize = 0x10000;
constexpr uint32_t kOuterRounds = 64;
constexpr uint32_t kDwords = kDataSize / 4;
// The first MOV, 3 set-up instructions per round, 6 per dword, the outer
// DEC/JNZ, and the HLT (counted when it is fetched).
constexpr uint64_t kLongRunInstructions = 1 + kOuterRounds * (3 + 6 * uint64_t(kDwords) + 2) + 1;
constexpr uint32_t kShortRunSteps = 40000;

// XOR-decrypts the data region with a rolling key, kOuterRounds times, then
// stops at a HLT (which ends a Unicorn run and is not supported by the
// emulator, so its run stops there too).
std::vector<uint8_t> DecryptionCode()
{
    std::vector<uint8_t> c;
    c.push_back(0xBA); // mov edx, rounds
    le::append32(c, kOuterRounds);
    const size_t outer = c.size();
    c.push_back(0xBE); // mov esi, data
    le::append32(c, kDataBase);
    c.push_back(0xB9); // mov ecx, dwords
    le::append32(c, kDwords);
    c.push_back(0xBB); // mov ebx, key
    le::append32(c, 0x1BADB002);
    const size_t inner = c.size();
    c.insert(c.end(), {0x31, 0x1E});       // xor [esi], ebx
    c.insert(c.end(), {0x8D, 0x1C, 0x9B}); // lea ebx, [ebx+ebx*4]
    c.insert(c.end(), {0x83, 0xC3, 0x11}); // add ebx, 0x11
    c.insert(c.end(), {0x83, 0xC6, 0x04}); // add esi, 4
    c.push_back(0x49);                     // dec ecx
    c.push_back(0x75);                     // jnz inner
    c.push_back(uint8_t(int8_t(int(inner) - int(c.size() + 1))));
    c.push_back(0x4A); // dec edx
    c.push_back(0x75); // jnz outer
    c.push_back(uint8_t(int8_t(int(outer) - int(c.size() + 1))));
    c.push_back(0xF4); // hlt
    c.resize(kCodeSize, 0x90);
    return c;
}

bool AcceptAll(MicroEmulator*, void* user)
{
    ++*static_cast<uint64_t*>(user);
    return true;
}

void BM_Emulator_LongRun(benchmark::State& state)
{
    std::vector<uint8_t> code = DecryptionCode();
    std::vector<uint8_t> data(kDataSize, 0x5A);
    uint64_t steps = 0;
    for (auto _ : state) {
        MicroEmulator emu;
        emu.LoadBuffer(code.data(), kCodeSize, AcceptAll, kCodeBase, kCodeBase);
        auto stream = std::make_unique<streams::MemoryStream>(data.data(), kDataSize);
        emu.AddRegion(stream.release(), kDataSize, kDataBase, true, RA_DEFAULT);
        emu.Run(&steps, 0, 0);
        if (emu.executedCount != kLongRunInstructions)
            state.SkipWithError("unexpected instruction count");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kLongRunInstructions));
}
BENCHMARK(BM_Emulator_LongRun)->Unit(benchmark::kMillisecond);

bool AcceptShort(MicroEmulator*, void*)
{
    return true;
}

void BM_Emulator_ShortRun(benchmark::State& state)
{
    std::vector<uint8_t> code = DecryptionCode();
    std::vector<uint8_t> region(kDataSize, 0x5A);
    for (auto _ : state) {
        std::vector<uint8_t> buffer(code);
        MicroEmulator emu;
        emu.LoadBuffer(buffer.data(), kCodeSize, AcceptShort, kCodeBase, kCodeBase);
        auto stream = std::make_unique<streams::MemoryStream>(region.data(), kDataSize);
        emu.AddRegion(stream.release(), kDataSize, kDataBase, true, RA_DEFAULT);
        emu.CreateStack();
        emu.Run(nullptr, kShortRunSteps, kCodeBase);
        benchmark::DoNotOptimize(emu.ebx);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kShortRunSteps));
}
BENCHMARK(BM_Emulator_ShortRun)->Unit(benchmark::kMicrosecond);

#ifdef MORBANE_BENCH_UNICORN

struct HookCounter {
    uint64_t steps = 0;
    uint64_t limit = 0;
};

void CountStep(uc_engine* uc, uint64_t, uint32_t, void* user)
{
    auto* counter = static_cast<HookCounter*>(user);
    if (++counter->steps == counter->limit)
        uc_emu_stop(uc);
}

// Engine set-up and mapping as for the emulator: code, data region, stack.
uc_engine* OpenUnicorn(const std::vector<uint8_t>& code, const std::vector<uint8_t>& data)
{
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK)
        return nullptr;
    uc_mem_map(uc, kCodeBase, kCodeSize, UC_PROT_ALL);
    uc_mem_map(uc, kDataBase, kDataSize, UC_PROT_ALL);
    uc_mem_map(uc, kStackBase, kStackSize, UC_PROT_ALL);
    uc_mem_write(uc, kCodeBase, code.data(), code.size());
    uc_mem_write(uc, kDataBase, data.data(), data.size());
    const uint32_t esp = kStackBase + kStackSize - 60;
    uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    return uc;
}

void BM_Unicorn_LongRun(benchmark::State& state)
{
    const bool hooked = state.range(0) != 0;
    const std::vector<uint8_t> code = DecryptionCode();
    const std::vector<uint8_t> data(kDataSize, 0x5A);
    for (auto _ : state) {
        uc_engine* uc = OpenUnicorn(code, data);
        HookCounter counter;
        uc_hook hook;
        if (hooked)
            uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&CountStep), &counter, 1, 0);
        // Only the run is timed here: (a) compares execution speed.
        const auto start = std::chrono::steady_clock::now();
        uc_emu_start(uc, kCodeBase, 0, 0, 0);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (hooked && counter.steps != kLongRunInstructions)
            state.SkipWithError("unexpected instruction count");
        uc_close(uc);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kLongRunInstructions));
}
BENCHMARK(BM_Unicorn_LongRun)->Arg(1)->Arg(0)->ArgName("hook")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Unicorn_ShortRun(benchmark::State& state)
{
    const bool hooked = state.range(0) != 0;
    const std::vector<uint8_t> code = DecryptionCode();
    const std::vector<uint8_t> data(kDataSize, 0x5A);
    for (auto _ : state) {
        uc_engine* uc = OpenUnicorn(code, data);
        HookCounter counter;
        counter.limit = kShortRunSteps;
        uc_hook hook;
        if (hooked) {
            uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&CountStep), &counter, 1, 0);
            uc_emu_start(uc, kCodeBase, 0, 0, 0);
        } else {
            uc_emu_start(uc, kCodeBase, 0, 0, kShortRunSteps);
        }
        uint32_t ebx = 0;
        uc_reg_read(uc, UC_X86_REG_EBX, &ebx);
        benchmark::DoNotOptimize(ebx);
        uc_close(uc);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kShortRunSteps));
}
BENCHMARK(BM_Unicorn_ShortRun)->Arg(1)->Arg(0)->ArgName("hook")->Unit(benchmark::kMicrosecond);

#endif

} // namespace

BENCHMARK_MAIN();
