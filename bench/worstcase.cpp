// Worst cases on hostile data: files crafted to make one stage as slow as
// its limits let it (the PE parser, each handler's detect, each handler's
// clean) and registry data crafted for the startup-entry check (long values,
// millions of pieces, many backslashes). Every case runs as its own
// benchmark; at the end the slowest case of each stage is printed in seconds
// of process CPU time, against the stage's target.
//
// The judging of a registry value is Windows code; its portable parts run
// here: piece splitting with the judging limits, and image-path extraction
// with a file test that finds nothing (it counts the file-system queries a
// real test would make).

#include <benchmark/benchmark.h>

#include "bench/WorkDir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/Log.h"
#include "pe/PeImage.h"
#include "paths/ImagePath.h"
#include "paths/NativeRegistryPieces.h"
#include "streams/GenericBufferedStream.h"
#include "testsupport/CraftedFiles.h"
#include "testsupport/Factory.h"
#include "testsupport/GenerationJ.h"
#include "testsupport/SampleWriter.h"
#include "variants/IMorbaneVariant.h"
#include "variants/VariantHandlers.h"

namespace fs = std::filesystem;

namespace {

// The files, the restored hosts and the handlers' scratch files.
const fs::path& workDir()
{
    static const fs::path& dir = [] {
        const fs::path& d = benchsupport::workDir("morbane-bench-worst-");
        fs::create_directories(d / "files");
        return std::cref(d);
    }();
    return dir;
}

double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// The slowest case of each stage, in CPU seconds per call.
struct Slowest {
    std::string name;
    double seconds = 0;
    double target = 0; // 0: none given
    std::string note;
};
std::map<std::string, Slowest>& slowest()
{
    static std::map<std::string, Slowest> stages;
    return stages;
}

void record(const std::string& stage, const std::string& name, double seconds)
{
    Slowest& s = slowest()[stage];
    if (seconds >= s.seconds) {
        s.name = name;
        s.seconds = seconds;
    }
}

// Runs call once per iteration, measuring CPU time per call.
void measure(benchmark::State& state, const std::string& stage, const std::string& name,
             const std::function<void()>& call)
{
    double total = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        call();
        total += cpuSeconds() - start;
        ++calls;
    }
    const double perCall = calls ? total / double(calls) : 0;
    state.counters["cpu_s"] = perCall;
    record(stage, name, perCall);
}

// The crafted files, written once.
struct CraftedFile {
    std::string name;
    std::wstring path;
};

std::wstring store(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const fs::path p = workDir() / "files" / name;
    factory::writeBytes(p, bytes);
    return p.wstring();
}

factory::Sample sampleOf(factory::Generation g, uint64_t seed)
{
    factory::SampleSpec recipe;
    recipe.generation = g;
    recipe.seed = seed;
    recipe.layout = factory::layoutCount(g); // the last: every earlier layout fails first
    recipe.host = factory::makeHostProgram(seed, L"host.exe", 0x4000);
    return factory::makeSampleTryingSeeds(recipe).value_or(factory::Sample());
}

const std::vector<CraftedFile>& craftedFiles()
{
    static const std::vector<CraftedFile> files = [] {
        std::vector<CraftedFile> out;
        const auto add = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
            out.push_back({name, store(name + ".exe", bytes)});
        };
        add("65535 sections", factory::manySectionsImage(65535));
        add("99999 descriptors sharing 250000 thunks", factory::sharedThunkListImage(99999, 250000));
        add("99999 descriptors without thunks", factory::sharedThunkListImage(99999, 0));
        add("64 MiB entry section", factory::largeEntrySectionImage(0x4000000));
        add("endless basic stub", factory::endlessStubImage());
        const struct {
            factory::Generation g;
            const char* name;
        } generations[] = {{factory::Generation::Basic, "basic sample"},
                           {factory::Generation::H, "H sample"},
                           {factory::Generation::I, "I sample"},
                           {factory::Generation::J, "J sample"},
                           {factory::Generation::K, "K sample"}};
        for (const auto& g : generations)
            add(g.name, sampleOf(g.g, 7).file);
        // A record claiming a host above the 2 GiB limit (refused), and
        // one of 256 MiB within it, each in a file extended with a hole.
        for (const uint32_t size : {0x80000000u, 0x10000000u}) {
            const factory::ClaimedHostSample claimed = factory::claimedHostSample(9, size);
            const std::string name =
                size == 0x80000000u ? "record claiming a 2 GiB host" : "record claiming a 256 MiB host";
            const fs::path p = workDir() / "files" / (name + ".exe");
            factory::writeExtended(p, claimed.sample.file, claimed.fileLength);
            out.push_back({name, p.wstring()});
        }
        return out;
    }();
    return files;
}

IMorbaneVariant& handler(size_t i)
{
    static const std::vector<std::unique_ptr<IMorbaneVariant>> handlers = makeVariantHandlers();
    return *handlers[i];
}

void parseFile(const std::wstring& path)
{
    uint8_t window[4096];
    streams::BufferSpec buffer{window, sizeof window};
    streams::FileSpec fileSpec{path.c_str(), streams::FileSpec::OpenReadOnly};
    streams::BufferedFile file(&buffer, 0, 0, &fileSpec);
    PeImage image(&file);
    benchmark::DoNotOptimize(image.buildImports());
}

// Removes what a clean wrote beside the files: the restored hosts.
void removeRestoredHosts()
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(workDir() / "files")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("host", 0) == 0 || name.rfind("claimed", 0) == 0)
            fs::remove(entry.path(), ignored);
    }
}

// Registry data: a command line, or the data of a value.
std::wstring repeated(const std::wstring& unit, size_t times)
{
    std::wstring text;
    text.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

std::vector<uint8_t> utf16(const std::wstring& text)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * text.size());
    for (const wchar_t c : text) {
        bytes.push_back(uint8_t(c & 0xFF));
        bytes.push_back(uint8_t((c >> 8) & 0xFF));
    }
    return bytes;
}

struct CommandLineCase {
    std::string name;
    std::wstring text;
};

const std::vector<CommandLineCase>& commandLines()
{
    static const std::vector<CommandLineCase> cases = {
        {"80,000 backslashes", L"C:\\x\\run.exe " + std::wstring(80000, L'\\')},
        {"1,000,000 backslashes", L"C:" + std::wstring(1000000, L'\\')},
        {"40,000 backslash-letter pairs", L"C:" + repeated(L"\\a", 40000)},
        {"a blank after each of 40,000 backslashes", L"C:" + repeated(L"\\ ", 40000)},
        {"a blank after each of 500,000 backslashes", L"C:" + repeated(L"\\ ", 500000)},
        {"quoted, then 1,000,000 characters", L"\"C:\\x\\run.exe\" " + repeated(L"\\ ", 500000)},
    };
    return cases;
}

struct ValueCase {
    std::string name;
    std::vector<uint8_t> data;
};

const std::vector<ValueCase>& values()
{
    static const std::vector<ValueCase> cases = [] {
        std::vector<ValueCase> out;
        for (const CommandLineCase& c : commandLines())
            out.push_back({"one piece: " + c.name, utf16(c.text + L'\0')});
        out.push_back({"2,000,000 pieces", utf16(repeated(std::wstring(L"C:\\a\\ b") + L'\0', 2000000) + L'\0')});
        out.push_back({"16 pieces of 4096 characters, a blank after each backslash",
                       utf16(repeated(L"C:" + repeated(L"\\ ", 2047) + L'\0', 16) + L'\0')});
        return out;
    }();
    return cases;
}

size_t fileQueries = 0;
size_t mostFileQueries = 0;

// What the value walk and the startup-entry check do with one value, apart
// from the registry calls, the log and the file verdict.
void judgeValue(const std::vector<uint8_t>& data)
{
    const auto noExpansion = [](const std::wstring& text) -> std::optional<std::wstring> { return text; };
    const auto nothingExists = [](const std::wstring&) {
        ++fileQueries;
        return false;
    };
    fileQueries = 0;
    const JudgedPieces found = findJudgedPieces(data.data(), data.size());
    for (const PieceSpan& span : found.pieces)
        benchmark::DoNotOptimize(extractImagePath(pieceText(data.data(), span), noExpansion, nothingExists));
    mostFileQueries = std::max(mostFileQueries, fileQueries);
}

void registerAll()
{
    for (const CraftedFile& f : craftedFiles()) {
        benchmark::RegisterBenchmark(("parse/" + f.name).c_str(), [f](benchmark::State& state) {
            measure(state, "PE parser (parse and import count)", f.name, [&] { parseFile(f.path); });
        })->Iterations(3);
        for (size_t h = 0; h < 4; ++h) {
            const std::string stage = std::string("detect, ") + kVariantHandlerNames[h];
            benchmark::RegisterBenchmark(("detect " + std::string(kVariantHandlerNames[h]) + "/" + f.name).c_str(),
                                         [f, h, stage](benchmark::State& state) {
                                             bool detected = false;
                                             measure(state, stage, f.name,
                                                     [&] { detected = handler(h).detect(f.path); });
                                             state.counters["detected"] = detected;
                                         })
                ->Iterations(3);
        }
    }
    // Clean runs on the files a handler's detect claims, as in the cleaner.
    for (const CraftedFile& f : craftedFiles()) {
        for (size_t h = 0; h < 4; ++h) {
            if (!handler(h).detect(f.path))
                continue;
            const std::string stage = std::string("clean, ") + kVariantHandlerNames[h];
            benchmark::RegisterBenchmark(("clean " + std::string(kVariantHandlerNames[h]) + "/" + f.name).c_str(),
                                         [f, h, stage](benchmark::State& state) {
                                             measure(state, stage, f.name, [&] {
                                                 bool restored = false, reserved = false, handled = false;
                                                 benchmark::DoNotOptimize(
                                                     handler(h).clean(f.path, &restored, &reserved, &handled));
                                                 removeRestoredHosts();
                                             });
                                         })
                ->Iterations(1);
            break;
        }
    }
    for (const CommandLineCase& c : commandLines()) {
        benchmark::RegisterBenchmark(("image path, whole text/" + c.name).c_str(), [c](benchmark::State& state) {
            const auto noExpansion = [](const std::wstring& text) -> std::optional<std::wstring> { return text; };
            const auto nothingExists = [](const std::wstring&) { return false; };
            measure(state, "image-path extraction of a whole text", c.name,
                    [&] { benchmark::DoNotOptimize(extractImagePath(c.text, noExpansion, nothingExists)); });
        })->Iterations(3);
    }
    for (const ValueCase& v : values()) {
        benchmark::RegisterBenchmark(("registry value/" + v.name).c_str(), [v](benchmark::State& state) {
            measure(state, "registry value (pieces and image paths, as judged)", v.name, [&] { judgeValue(v.data); });
        })->Iterations(3);
    }
}

void printSummary()
{
    std::map<std::string, double> targets = {
        {"PE parser (parse and import count)", 1.0},
        {"registry value (pieces and image paths, as judged)", 0.1},
    };
    for (const char* h : kVariantHandlerNames)
        targets[std::string("detect, ") + h] = 1.0;
    std::printf("\nSlowest case of each stage (CPU seconds per call):\n");
    for (const auto& [stage, s] : slowest()) {
        const auto target = targets.find(stage);
        if (target != targets.end())
            std::printf("  %-52s %9.4f s  (target %.1f s: %s)  %s\n", stage.c_str(), s.seconds, target->second,
                        s.seconds <= target->second ? "met" : "MISSED", s.name.c_str());
        else
            std::printf("  %-52s %9.4f s  %s\n", stage.c_str(), s.seconds, s.name.c_str());
    }
    std::printf("  most file-system queries for one registry value: %zu\n", mostFileQueries);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The handlers log what they find and restore.
    if (!theLog.open((workDir() / "bench.log").wstring())) {
        std::fprintf(stderr, "cannot open the log\n");
        return 1;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    theLog.close();
    return 0;
}
