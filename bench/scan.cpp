// Scan speed of the four variant handlers: their detect, in the cleaner's
// order (the first yes ends a file), over the real-PE corpus and over a
// tree of sample-factory files, in files per second. Measured in the same
// run:
//   - the I/O floor: open each file through the handlers' 4 KiB window
//     (which reads its first 4 KiB), read the 12 KiB at the entry point,
//     close;
//   - each handler's detect alone over the corpus;
//   - ClamAV's clamscan scanning the same corpus files offline with a
//     one-line signature database written here (no other database, no
//     update);
//   - the peak memory of a scan: a child process that only scans.
// Files are read from the page cache (each is read once before measuring).
// Times per file are CPU times (user + system), which a busy machine
// disturbs less than wall time; wall times are printed beside them.
//
//   bench_scan [benchmark options]
//   bench_scan --scan-peak-memory LISTFILE   (the child: prints "peak_kib N")

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/RunFigures.h"
#include "bytes/LittleEndian.h"
#include "pe/tests/PeCorpus.h"
#include "os/TempFiles.h"
#include "os/FileIo.h"
#include "streams/GenericBufferedStream.h"
#include "testsupport/Factory.h"
#include "testsupport/SampleWriter.h"
#include "variants/VariantHandlers.h"

namespace fs = std::filesystem;

namespace {

// The signature: a marker that no corpus file contains, so that clamscan
// runs its full matcher over every file and finds nothing.
constexpr const char* kClamSignature = "Morbane.Bench.Marker:0:*:4d6f7262616e6542656e63684d61726b65725f31\n";
constexpr uint32_t kEntryRead = 0x3000;
constexpr int kFactorySamplesPerLayout = 8;

// A folder for this run (the factory tree, the scratch files, clamscan's
// database and file list), removed at exit.
class Workspace {
public:
    Workspace()
    {
        char pattern[] = "/tmp/morbane-bench-scan-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        root_ = pattern;
        fs::create_directories(scratch());
        // The handlers' scratch files go here, where their removal is checked.
        setenv("TMPDIR", scratch().c_str(), 1);
    }
    ~Workspace()
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    fs::path scratch() const { return root_ / "tmp"; }

private:
    fs::path root_;
};

Workspace& workspace()
{
    static Workspace w;
    return w;
}

struct ScanSet {
    std::string name;
    std::vector<std::wstring> paths;
    std::vector<std::string> narrowPaths;
};

void warm(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    static std::vector<char> chunk(1 << 20);
    while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) { }
}

const ScanSet& corpusSet()
{
    static const ScanSet set = [] {
        ScanSet s{"corpus", {}, {}};
        for (const auto& p : petest::corpusFiles()) {
            warm(p);
            s.paths.push_back(p.wstring());
            s.narrowPaths.push_back(p.string());
        }
        return s;
    }();
    return set;
}

// Infected and malware-only files of every generation and layout the
// factory makes, in a tree of one folder per generation and layout.
const ScanSet& factorySet()
{
    static const ScanSet set = [] {
        ScanSet s{"factory", {}, {}};
        const factory::Generation generations[] = {factory::Generation::Basic, factory::Generation::H,
                                                   factory::Generation::I, factory::Generation::J,
                                                   factory::Generation::K};
        for (factory::Generation g : generations) {
            for (uint32_t layout = 1; layout <= factory::layoutCount(g); ++layout) {
                const fs::path dir =
                    workspace().root() / "factory" / factory::generationName(g) / ("layout" + std::to_string(layout));
                fs::create_directories(dir);
                for (int i = 0; i < kFactorySamplesPerLayout; ++i) {
                    factory::SampleSpec recipe;
                    recipe.generation = g;
                    recipe.layout = layout;
                    recipe.seed = 7919u * layout + uint64_t(i) + (uint64_t(g) << 32);
                    recipe.malwareOnly = i == 0;
                    recipe.malwareOnlyKind = layout % 2 ? 0 : 4;
                    recipe.host = factory::makeHostProgram(recipe.seed, L"host.exe", 0x4000 + 0x1000 * uint32_t(i));
                    auto sample = factory::makeSample(recipe);
                    if (!sample)
                        continue;
                    const fs::path file = dir / ("sample" + std::to_string(i) + ".exe");
                    if (!factory::writeBytes(file, sample->file))
                        continue;
                    s.paths.push_back(file.wstring());
                    s.narrowPaths.push_back(file.string());
                }
            }
        }
        return s;
    }();
    return set;
}

const ScanSet& setOf(int64_t index)
{
    return index == 0 ? corpusSet() : factorySet();
}

bool scratchLeft()
{
    std::error_code ec;
    return fs::directory_iterator(workspace().scratch(), ec) != fs::directory_iterator();
}

// Open through a 4 KiB window (reading the first 4 KiB), read 12 KiB at
// the entry point found from the headers in that window, close.
struct Window {
    uint8_t bytes[4096];
};

// The entry point's file offset from the headers in the first 4 KiB, or
// all ones.
uint32_t entryOffset(const uint8_t* head, uint32_t n)
{
    if (n < 64 || head[0] != 'M' || head[1] != 'Z')
        return ~0u;
    const uint32_t nt = le::load32(head + 60);
    if (nt > n - 24 - 0x60 || le::load32(head + nt) != 0x4550)
        return ~0u;
    const uint32_t sections = le::load16(head + nt + 6);
    const uint32_t optional = le::load16(head + nt + 20);
    const uint32_t entry = le::load32(head + nt + 24 + 16);
    const uint64_t table = uint64_t(nt) + 24 + optional;
    for (uint32_t i = 0; i < sections && table + 40 * (i + 1) <= n; ++i) {
        const uint8_t* s = head + table + 40 * i;
        const uint32_t va = le::load32(s + 12), size = std::max(le::load32(s + 8), le::load32(s + 16)),
                       raw = le::load32(s + 20);
        if (entry >= va && entry - va < size)
            return raw + (entry - va);
    }
    return ~0u;
}

void BM_IoFloor(benchmark::State& state)
{
    const ScanSet& set = setOf(state.range(0));
    if (set.paths.empty()) {
        state.SkipWithError(petest::kCorpusMissing);
        return;
    }
    static Window window;
    static uint8_t entry[kEntryRead];
    for (auto _ : state) {
        for (const auto& path : set.paths) {
            streams::BufferSpec buffer{window.bytes, sizeof window.bytes};
            streams::FileSpec fileSpec{path.c_str(), streams::FileSpec::OpenReadOnly};
            streams::BufferedFile file(&buffer, 0, 0, &fileSpec);
            uint8_t head[4096];
            const int32_t got = file.peekAt(head, sizeof head, 0);
            const uint32_t at = entryOffset(head, got > 0 ? uint32_t(got) : 0);
            if (at != ~0u)
                benchmark::DoNotOptimize(file.readAt(entry, sizeof entry, at));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(set.paths.size()));
    state.SetLabel(set.name);
}

// The cleaner's verdict for every file: the handlers in order, the first
// yes ends the file.
void BM_Detect(benchmark::State& state)
{
    const ScanSet& set = setOf(state.range(0));
    if (set.paths.empty()) {
        state.SkipWithError(petest::kCorpusMissing);
        return;
    }
    auto handlers = makeVariantHandlers();
    int64_t detected = 0;
    for (auto _ : state)
        for (const auto& path : set.paths)
            detected += firstDetecting(handlers, path) != kNoVariantHandler;
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(set.paths.size()));
    state.counters["detected"] = double(detected) / double(state.iterations());
    state.SetLabel(set.name);
    if (scratchLeft())
        state.SkipWithError("a scratch file was left in the temporary directory");
}

// One handler's detect alone over the corpus.
void BM_DetectOneHandler(benchmark::State& state)
{
    const ScanSet& set = corpusSet();
    if (set.paths.empty()) {
        state.SkipWithError(petest::kCorpusMissing);
        return;
    }
    auto handlers = makeVariantHandlers();
    IMorbaneVariant& handler = *handlers[size_t(state.range(0))];
    for (auto _ : state)
        for (const auto& path : set.paths)
            benchmark::DoNotOptimize(handler.detect(path));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(set.paths.size()));
    state.SetLabel(kVariantHandlerNames[state.range(0)]);
}

// What every handler's open adds to the floor: creating its scratch file
// in the temporary directory and deleting it at close.
void BM_ScratchFile(benchmark::State& state)
{
    const size_t files = corpusSet().paths.size();
    if (files == 0) {
        state.SkipWithError(petest::kCorpusMissing);
        return;
    }
    static Window window;
    for (auto _ : state) {
        for (size_t i = 0; i < files; ++i) {
            const std::wstring path = tempFileName(tempDirectory());
            streams::BufferSpec buffer{window.bytes, sizeof window.bytes};
            streams::FileSpec fileSpec{path.c_str(), streams::FileSpec::CreateAlways};
            {
                streams::BufferedFile file(&buffer, 0, 0, &fileSpec);
            }
            fileio::deleteFile(path.c_str());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(files));
}

// Runs a program with arguments; returns its exit status (-1 when it could
// not run) and adds its CPU time and peak memory.
struct ChildUse {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long peakKib = 0;
};

int runChild(const std::vector<std::string>& args, ChildUse& use, const std::string& output = "")
{
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    // The child must not write out what this process still buffers.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (!output.empty()) {
            if (!std::freopen(output.c_str(), "w", stdout))
                _exit(127);
        }
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    use.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    use.cpuSeconds =
        seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
    use.peakKib = after.ru_maxrss; // the largest child so far
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path writeList(const ScanSet& set)
{
    const fs::path list = workspace().root() / (set.name + ".list");
    std::ofstream out(list);
    for (const auto& p : set.narrowPaths)
        out << p << '\n';
    return list;
}

struct ClamFigures {
    double cpuPerFile = 0, wallPerFile = 0;
    long peakKib = 0;
};
// Each repetition's figures; the ratio line takes their medians, as it does
// for the benchmarks it compares them with.
std::map<std::string, std::vector<ClamFigures>> clamFigures;

ClamFigures medianOf(std::vector<ClamFigures> runs)
{
    const std::size_t middle = runs.size() / 2;
    auto medianBy = [&](auto field) {
        std::sort(runs.begin(), runs.end(),
                  [&](const ClamFigures& a, const ClamFigures& b) { return a.*field < b.*field; });
        return runs.size() % 2 ? runs[middle].*field : (runs[middle - 1].*field + runs[middle].*field) / 2;
    };
    return {medianBy(&ClamFigures::cpuPerFile), medianBy(&ClamFigures::wallPerFile), medianBy(&ClamFigures::peakKib)};
}

// clamscan over the same files, offline, with its own one-line database.
void BM_Clamscan(benchmark::State& state)
{
    const ScanSet& set = corpusSet();
    if (set.paths.empty()) {
        state.SkipWithError(petest::kCorpusMissing);
        return;
    }
    const fs::path db = workspace().root() / "marker.ndb";
    {
        std::ofstream out(db);
        out << kClamSignature;
    }
    const fs::path list = writeList(set);
    for (auto _ : state) {
        ChildUse use;
        const int rc = runChild(
            {"clamscan", "--no-summary", "--infected", "--database=" + db.string(), "--file-list=" + list.string()},
            use, (workspace().root() / "clamscan.out").string());
        if (rc == 127 || rc < 0) {
            state.SkipWithError("clamscan not found; run scripts/setup (package clamav)");
            return;
        }
        if (rc != 0) {
            state.SkipWithError("clamscan reported a detection or an error");
            return;
        }
        state.SetIterationTime(use.cpuSeconds);
        clamFigures[set.name].push_back(
            {use.cpuSeconds / double(set.paths.size()), use.wallSeconds / double(set.paths.size()), use.peakKib});
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(set.paths.size()));
    state.SetLabel("cpu time");
}

BENCHMARK(BM_IoFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Detect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectOneHandler)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScratchFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clamscan)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The child of the peak-memory measurement: the four handlers over the
// listed files, then its own peak resident size.
int scanForPeakMemory(const char* listFile)
{
    std::ifstream in(listFile);
    auto handlers = makeVariantHandlers();
    std::string line;
    size_t files = 0, detected = 0;
    while (std::getline(in, line)) {
        detected += firstDetecting(handlers, fs::path(line).wstring()) != kNoVariantHandler;
        ++files;
    }
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    std::printf("peak_kib %ld files %zu detected %zu\n", use.ru_maxrss, files, detected);
    return 0;
}

long peakMemoryOf(const ScanSet& set)
{
    if (set.paths.empty())
        return 0;
    const fs::path list = writeList(set);
    const fs::path out = workspace().root() / (set.name + ".peak");
    ChildUse use;
    if (runChild({"/proc/self/exe", "--scan-peak-memory", list.string()}, use, out.string()) != 0)
        return 0;
    std::ifstream in(out);
    std::string word;
    long kib = 0;
    in >> word >> kib;
    return word == "peak_kib" ? kib : 0;
}

// Console output, then the figures per file and the ratios.
class ScanReporter : public benchmark::ConsoleReporter {
public:
    ScanReporter() : ConsoleReporter(OO_Tabular) { }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        figures.add(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto us = [](double s) { return s * 1e6; };
        std::printf("\nper file (CPU time; wall time in brackets):\n");
        for (const char* set : {"corpus", "factory"}) {
            const std::string arg = set[0] == 'c' ? "0" : "1";
            const double floor = cpuPerFile("BM_IoFloor/" + arg);
            const double detect = cpuPerFile("BM_Detect/" + arg);
            if (floor <= 0 || detect <= 0)
                continue;
            std::printf("  %-8s I/O floor %8.1f us [%8.1f]   four handlers %8.1f us [%8.1f]   %.1fx the floor,"
                        " %.0f files/s\n",
                        set, us(floor), us(wallPerFile("BM_IoFloor/" + arg)), us(detect),
                        us(wallPerFile("BM_Detect/" + arg)), detect / floor, 1.0 / detect);
        }
        if (cpuPerFile("BM_ScratchFile") > 0)
            std::printf("  scratch file created and deleted (each handler's open and close): %.1f us\n",
                        us(cpuPerFile("BM_ScratchFile")));
        const auto clam = clamFigures.find("corpus");
        const double detect = cpuPerFile("BM_Detect/0");
        if (clam != clamFigures.end() && !clam->second.empty() && detect > 0) {
            const ClamFigures figure = medianOf(clam->second);
            const double detectWall = wallPerFile("BM_Detect/0");
            std::printf("  clamscan %8.1f us [%8.1f] per corpus file (peak %ld KiB): the four handlers are %.1fx"
                        " faster (CPU), %.1fx (wall)\n",
                        us(figure.cpuPerFile), us(figure.wallPerFile), figure.peakKib, figure.cpuPerFile / detect,
                        detectWall > 0 ? figure.wallPerFile / detectWall : 0.0);
        }
        for (const ScanSet* set : {&corpusSet(), &factorySet()}) {
            const long kib = peakMemoryOf(*set);
            if (kib > 0)
                std::printf("  peak memory of a scan of the %s (%zu files): %.1f MiB\n", set->name.c_str(),
                            set->paths.size(), double(kib) / 1024.0);
        }
    }

private:
    double cpuPerFile(const std::string& name) const
    {
        const double rate = figures.itemsPerSecond(name);
        return rate > 0 ? 1.0 / rate : 0;
    }
    double wallPerFile(const std::string& name) const
    {
        const Run* run = figures.find(name);
        const double rate = figures.itemsPerSecond(name);
        // Times per iteration are in the run's unit (milliseconds).
        const double filesPerIteration = run ? rate * run->GetAdjustedCPUTime() / 1e3 : 0;
        return filesPerIteration > 0 ? run->GetAdjustedRealTime() / 1e3 / filesPerIteration : 0;
    }
    bench::RunFigures figures;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--scan-peak-memory") == 0) {
        workspace();
        return scanForPeakMemory(argv[2]);
    }
    workspace();
    std::printf("corpus: %zu files in %s; factory tree: %zu files\n", corpusSet().paths.size(),
                petest::corpusDir().c_str(), factorySet().paths.size());
    benchmark::Initialize(&argc, argv);
    ScanReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
