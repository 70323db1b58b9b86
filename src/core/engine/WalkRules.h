#pragma once
// The rules both programs' walks follow below a scan root: how deep they go
// and what they do with a subfolder they list.

namespace engine {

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

} // namespace engine
