#pragma once
// The rules both programs' walks follow below a scan root: how deep they go,
// what they do with a subfolder they list, and how often they say so.

#include <set>
#include <string>

namespace engine {

class MessageSink;

// Deeper folders are the attacker's: a walk never holds more open listings.
constexpr unsigned kMaxWalkDepth = 256;

enum class SubfolderStep {
    Enter,
    // A walk held to one level (a profile folder and the folders directly
    // inside it) lists no deeper.
    NotEntered,
    // A link (reparse point) is never followed below a root; the walk logs it.
    LinkSkipped,
    // At the depth bound; the walk logs it.
    TooDeep,
};

// What the walk does with a subfolder listed in a folder depth levels below
// its root (0: the root itself).
SubfolderStep subfolderStep(bool isLink, unsigned depth, bool limitDepth);

// The warnings for what a walk did not enter, each said once: a link once
// a run (areas walked twice meet it again), the depth bound once a walk
// phase (a crafted tree would otherwise fill the log with one line per
// folder at the bound).
class WalkNotices {
public:
    void linkSkipped(MessageSink& sink, const std::wstring& path);
    void tooDeep(MessageSink& sink, const std::wstring& path);
    // A new walk phase: the depth bound is said again.
    void startPhase() { depthReported_ = false; }

private:
    std::set<std::wstring> links_;
    bool depthReported_ = false;
};

} // namespace engine
