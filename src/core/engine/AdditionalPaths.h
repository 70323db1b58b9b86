#pragma once
// The additional paths, walked once a phase for both programs: the folders
// that removed entries named (on Windows after the paths named on the
// command line). Every path in list order, duplicates included, each said
// and walked whole; the walk itself skips a folder already walked whole in
// the phase (FolderWalk.h), so a repeated folder costs one line, and a
// repeated path that cannot be walked fails each time.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace engine {

class MessageSink;

// Detection says each path it scans and stops at the first find; cleaning
// checks each and counts each failing walk.
enum class PathsPhase { Detection, Cleaning };

struct AdditionalPaths {
    // The paths as the log shows them (read again at every step).
    const std::vector<std::wstring>& shown;
    // Walks path i whole; false when it could not be walked.
    std::function<bool(std::size_t)> walk;
    // Told before path i is checked (the Windows progress); may be empty.
    std::function<void(std::size_t)> starting;
    // Asked before each walk of the detection phase; may be empty.
    std::function<bool()> stopRequested;
};

// The number of paths that could not be walked.
unsigned walkAdditionalPaths(const AdditionalPaths& paths, PathsPhase phase, MessageSink& sink);

} // namespace engine
