#pragma once
// The corpus of real PE files that scripts/setup-corpus gathers outside the
// tree: $MORBANE_CORPUS, by default /var/cache/morbane-corpus.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace petest {

inline std::filesystem::path corpusDir()
{
    const char* env = std::getenv("MORBANE_CORPUS");
    return env && *env ? std::filesystem::path(env) : std::filesystem::path("/var/cache/morbane-corpus");
}

inline const char* kCorpusMissing = "no PE corpus; run scripts/setup-corpus (or set MORBANE_CORPUS)";

// Every regular file of the corpus, sorted; empty when there is none.
inline std::vector<std::filesystem::path> corpusFiles()
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    const auto dir = corpusDir();
    if (!std::filesystem::is_directory(dir, ec))
        return files;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().filename().string()[0] != '.')
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace petest
