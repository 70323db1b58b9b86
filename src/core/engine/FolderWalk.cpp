#include "engine/FolderWalk.h"

#include <vector>

#include "base/ScopeGuard.h"

namespace engine {

namespace {

bool stopped(const WalkPhase& phase)
{
    return phase.stopRequested && phase.stopRequested();
}

} // namespace

// Depth first, as a recursion would go, but with the open folders on the
// heap and at most kMaxWalkDepth of them below the root.
bool walkFolders(std::unique_ptr<WalkedFolder> root, WalkReach reach, WalkPhase& phase)
{
    std::vector<std::unique_ptr<WalkedFolder>> levels;
    // Closed innermost first, as leaving nested walks would close them.
    ScopeGuard closing([&] {
        while (!levels.empty())
            levels.pop_back();
    });
    // A folder walked whole is not walked again in this phase; a walk held
    // to one level does not count.
    const auto firstWalk = [&](const WalkedFolder& folder) {
        if (reach != WalkReach::Whole)
            return true;
        const std::optional<FolderKey> key = folder.key();
        return !key || phase.walkedWhole.insert(*key).second;
    };
    if (!firstWalk(*root))
        return true;
    levels.push_back(std::move(root));
    ListedEntry entry;
    while (!levels.empty()) {
        if (stopped(phase))
            return true;
        WalkedFolder& folder = *levels.back();
        if (!folder.next(entry)) {
            levels.pop_back();
            continue;
        }
        if (entry.kind == ListedEntry::Kind::File && !entry.isLink) {
            folder.handOn(entry);
            continue;
        }
        if (entry.kind != ListedEntry::Kind::Folder) {
            if (entry.isLink)
                phase.notices.linkSkipped(phase.sink, entry.path);
            continue;
        }
        // A listing's own entries for itself and its parent are never
        // entered, whatever they carry.
        if (entry.name == L"." || entry.name == L".." || reach == WalkReach::RootOnly)
            continue;
        const auto depth = static_cast<unsigned>(levels.size() - 1);
        switch (subfolderStep(entry.isLink, depth, reach == WalkReach::OneLevel)) {
        case SubfolderStep::NotEntered: break;
        case SubfolderStep::LinkSkipped: phase.notices.linkSkipped(phase.sink, entry.path); break;
        case SubfolderStep::TooDeep: phase.notices.tooDeep(phase.sink, entry.path); break;
        case SubfolderStep::Enter: {
            std::unique_ptr<WalkedFolder> sub;
            switch (folder.open(entry, sub)) {
            case WalkedFolder::Open::Failed: return false;
            case WalkedFolder::Open::LinkRefused: phase.notices.linkSkipped(phase.sink, entry.path); break;
            case WalkedFolder::Open::NotEntered: break;
            case WalkedFolder::Open::Opened:
                if (firstWalk(*sub))
                    levels.push_back(std::move(sub));
                break;
            }
            break;
        }
        }
    }
    return true;
}

} // namespace engine
