/*
 * Decides whether a walk enters a subfolder, and logs each skipped link once a run and the depth
 * bound once a phase.
 */
#include "engine/WalkRules.h"

#include "engine/MessageSink.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/Log.h"

namespace engine {

SubfolderStep subfolderStep(bool isLink, unsigned depth, bool limitDepth)
{
    // The one-level limit comes first, so below the root nothing is entered and no link is logged.
    if (limitDepth && depth >= 1)
        return SubfolderStep::NotEntered;
    if (isLink)
        return SubfolderStep::LinkSkipped;
    // A subfolder listed at depth 256 is not entered; the deepest one entered is listed at depth
    // 255.
    if (depth >= kMaxWalkDepth)
        return SubfolderStep::TooDeep;
    return SubfolderStep::Enter;
}

void WalkNotices::linkSkipped(MessageSink& sink, const std::wstring& path)
{
    // The set lasts the whole run, and paths are told apart exactly, letter case included.
    if (links_.insert(path).second)
        sink.log(kLogWarning, filled(text::kLinkNotFollowed, {path}));
}

void WalkNotices::tooDeep(MessageSink& sink, const std::wstring& path)
{
    // Said once until startPhase clears the flag.
    if (depthReported_)
        return;
    depthReported_ = true;
    sink.log(kLogWarning, filled(text::kFolderTooDeep, {path}));
}

} // namespace engine
