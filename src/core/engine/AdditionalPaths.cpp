/*
 * Walks each additional path in list order and returns how many walks failed. Cleaning logs and
 * walks every path. Detection shows each path and stops once a stop is requested.
 */
#include "engine/AdditionalPaths.h"

#include "engine/MessageSink.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/Log.h"

namespace engine {

unsigned walkAdditionalPaths(const AdditionalPaths& paths, PathsPhase phase, MessageSink& sink)
{
    using Tone = MessageSink::Tone;
    unsigned failures = 0;
    // The size is read on each pass, so a path that a walk adds to the list is walked too.
    for (std::size_t i = 0; i < paths.shown.size(); ++i) {
        // A copy: the walk may add to the list.
        const std::wstring path = paths.shown[i];
        if (paths.starting)
            paths.starting(i);
        if (phase == PathsPhase::Cleaning) {
            sink.log(kLogInfo, filled(text::kCheckingPath, {path}));
            if (!paths.walk(i)) {
                sink.log(kLogError, text::kMarkedPathNotScanned);
                ++failures;
            }
            continue;
        }
        sink.show(Tone::Bright, kLogInfo, filled(text::kScanningPath, {path}));
        // The stop is asked after the path is shown, so the last path shown is not walked.
        if (paths.stopRequested && paths.stopRequested()) {
            sink.show(Tone::Bright, kLogInfo, text::kInfectedFilesFound);
            break;
        }
        if (!paths.walk(i)) {
            sink.show(Tone::Warning, kLogWarning, filled(text::kGivenPathNotScanned, {path}));
            ++failures;
        }
    }
    return failures;
}

} // namespace engine
