// The offline program's hive handling on crafted hive files: the input is
// the hive file of a folder of its own, opened as the program opens one
// (size limit, base block and logs, the private copy hivex parses), its
// keys walked and their values read and split into the pieces a Run value
// is judged by, some keys rewritten without one of their values (the
// byte-for-byte check, then hivex), one deleted, and the hive written back
// beside itself. Memory stays bounded: the size limit is the input's, and
// the walk stops after a fixed number of keys and values.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "FuzzScratch.h"
#include "Hive.h"
#include "VolumeFiles.h"
#include "os/FolderFiles.h"
#include "paths/NativeRegistryPieces.h"

namespace {

constexpr uint64_t kMaxInputHive = uint64_t(4) << 20;
constexpr std::size_t kMaxKeys = 512;
constexpr std::size_t kMaxDepth = 16;
constexpr std::size_t kMaxRewrites = 4;

// The Run-value pieces of a value, judged and rewritten without the first.
void splitPieces(const offline::HiveValue& value)
{
    const JudgedPieces found = findJudgedPieces(value.data.data(), value.data.size());
    std::vector<PieceOutcome> outcomes(found.pieces.size());
    for (std::size_t i = 0; i < found.pieces.size(); ++i)
        if (pieceText(value.data.data(), found.pieces[i]).size() > found.pieces[i].units)
            __builtin_trap();
    if (!outcomes.empty())
        outcomes[0].kind = PieceOutcome::Dropped;
    rewriteValuePieces(value.data.data(), value.data.size(), found, outcomes, value.type == offline::kRegMultiSz);
}

void walk(offline::Hive& hive)
{
    std::deque<std::pair<offline::HiveNode, std::size_t>> queue{{hive.root(), 0}};
    std::size_t keys = 0, rewrites = 0;
    offline::HiveNode deletable = 0;
    while (!queue.empty() && keys++ < kMaxKeys) {
        const auto [node, depth] = queue.front();
        queue.pop_front();
        bool complete = true;
        std::vector<offline::HiveValue> values = hive.values(node, &complete);
        for (const offline::HiveValue& value : values)
            splitPieces(value);
        if (!values.empty())
            hive.value(node, values.back().name);
        if (complete && !values.empty() && rewrites < kMaxRewrites) {
            ++rewrites;
            values.erase(values.begin());
            hive.setValues(node, values, L"fuzz");
        }
        if (depth >= kMaxDepth)
            continue;
        for (const auto& [name, child] : hive.children(node)) {
            hive.child(node, name);
            if (!deletable && depth == 1)
                deletable = child;
            queue.emplace_back(child, depth + 1);
        }
    }
    if (deletable)
        hive.deleteKey(deletable, L"fuzz");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Scratch::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Scratch& scratch = fuzz::Scratch::instance();
    scratch.writeInput(data, size, "SOFTWARE");
    {
        offline::HeldFolder folder;
        folder.folder.reset(fileio::openFolder(fuzz::widePath(scratch.inputDir())));
        folder.path = fuzz::widePath(scratch.inputDir());
        std::optional<offline::HeldFile> file = offline::openFilePath(folder, {L"SOFTWARE"});
        if (!file)
            __builtin_trap();
        offline::Hive hive(std::move(*file), true, kMaxInputHive);
        if (hive.opened()) {
            walk(hive);
            std::wstring backup;
            if (hive.changed())
                hive.commit(backup);
        }
    }
    // The private copies are gone with the hive.
    scratch.requireNoScratchFiles();
    scratch.clearInputs();
    return 0;
}
