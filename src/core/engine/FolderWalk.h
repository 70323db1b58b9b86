#pragma once
// The walk below a scan root, written once for both programs: depth first
// over folders each program holds open, every subfolder opened relative to
// the folder that listed it. Each program implements WalkedFolder over its
// own listings (DirWalker on Windows, openat folders offline).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/WalkRules.h"

namespace engine {

class MessageSink;

// Which folder a listing lists, as the program identifies it (a volume and
// a file number, a device and an inode).
using FolderKey = std::pair<uint64_t, uint64_t>;

// One entry of a listing.
struct ListedEntry {
    // Other: neither walked nor handed on (an entry that cannot be read, a
    // device); said when it is a link.
    enum class Kind { File, Folder, Other };
    Kind kind = Kind::Other;
    // A link (reparse point, symbolic link): never followed.
    bool isLink = false;
    // The name exactly as listed, and the path the log shows.
    std::wstring name;
    std::wstring path;
};

// A folder held open and listed through its own handle.
class WalkedFolder {
public:
    // What opening a listed subfolder gave. NotEntered: the program leaves
    // it out (and says why when it has a reason of its own to say);
    // Failed: the walk cannot go on.
    enum class Open { Opened, LinkRefused, NotEntered, Failed };

    virtual ~WalkedFolder() = default;
    // The entry after the last one given (the first at the start); false at
    // the end of the listing.
    virtual bool next(ListedEntry& entry) = 0;
    // The subfolder entry (the one next gave last) names, opened relative to
    // this folder by that name; sub is set when Opened.
    virtual Open open(const ListedEntry& entry, std::unique_ptr<WalkedFolder>& sub) = 0;
    // Which folder this is, when it lists every name and its identity could
    // be taken; nothing otherwise (then it is walked whenever met).
    virtual std::optional<FolderKey> key() const = 0;
    // The file entry names (the one next gave last), handed to the
    // program's verdict and actions through this folder.
    virtual void handOn(const ListedEntry& entry) = 0;
};

// How far below the root a walk lists. OneLevel: a profile folder and the
// folders directly inside it.
enum class WalkReach { RootOnly, OneLevel, Whole };

// What a walk keeps between walks: where it writes, the notices already
// said, the folders walked whole in this phase (each once), and the stop
// request, asked before every entry and after every file handed on (the
// detection phase stops at the first malicious file).
struct WalkPhase {
    MessageSink& sink;
    WalkNotices& notices;
    std::set<FolderKey>& walkedWhole;
    std::function<bool()> stopRequested;
};

// Walks root and what lies below it as far as reach allows. False when a
// subfolder could not be set up (Open::Failed); a stop is no failure.
bool walkFolders(std::unique_ptr<WalkedFolder> root, WalkReach reach, WalkPhase& phase);

} // namespace engine
