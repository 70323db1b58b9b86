#pragma once
// Windows only. The entries directly inside one held folder, listed through
// the folder's own handle (NtQueryDirectoryFile). The root is opened by its
// path, as the system opens a path it is given; a subfolder is opened
// relative to its parent's handle by the exact name the listing gave,
// never through a link. Recursion is the caller's: it makes a new walker
// for each subfolder it wants to enter, while the parent's iterator lives.
//
//   DirWalker walker;
//   if (walker.setRoot(path) != 0) ...;
//   for (auto it = walker.begin(); it != walker.end(); ++it) {
//       const DirEntry entry = *it;
//       ...
//   }

#include "os/HandlesWin.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct DirEntry {
    // directory path + "\" + entry name, or the bare name when the root had
    // no directory part; for showing and logging
    std::wstring path;
    bool isDirectory = false;
    // false when the entry must be ignored
    bool valid = false;
    // A reparse point that leads elsewhere: a junction, mount point or
    // symbolic link, as the listing reports it. The root itself (yielded
    // when its search could not start) never carries it: a root is followed.
    bool isLink = false;
    // The name exactly as listed, and the folder it was listed in (owned by
    // the iterator; valid while it lives). Null folder: nothing was listed.
    std::wstring name;
    HANDLE folder = nullptr;
    // The file's number on its volume as listed; 0 when the listing has none.
    uint64_t fileId = 0;
    uint32_t attributes = 0;
};

// Forward iterator over the entries of one listing; the end iterator has no
// listing. Move-only: it owns its folder handle.
class DirWalkerIterator {
public:
    DirWalkerIterator() = default;
    DirWalkerIterator(DirWalkerIterator&&) noexcept = default;
    DirWalkerIterator& operator=(DirWalkerIterator&& other) noexcept;
    DirWalkerIterator(const DirWalkerIterator&) = delete;
    DirWalkerIterator& operator=(const DirWalkerIterator&) = delete;
    // Closes every listing still open, logging INFO
    // "DirWalkerIterator::cleanup('<directory>', '<entry name>', <handle>)".
    ~DirWalkerIterator();

    // Both without a listing, or both at the same entry of the same directory.
    bool operator==(const DirWalkerIterator& other) const;
    bool operator!=(const DirWalkerIterator& other) const { return !(*this == other); }

    // The current entry. A listing that could not start yields its directory
    // once: invalid when it cannot be read or is a directory (this logs ERROR
    // "consistency error: " and its attributes), valid when it is a file.
    DirEntry operator*() const;
    DirWalkerIterator& operator++();

    // The subfolder was not entered: what its name led to when it was
    // opened was a link, or another folder than the one listed (swapped
    // since). Such an iterator yields nothing.
    bool linkRefused() const { return !searches_.empty() && searches_.back().linkRefused; }
    // Every name of the folder is listed (no file or wild-card root).
    bool listsEveryName() const { return !searches_.empty() && searches_.back().mask.empty(); }
    // The folder being listed (null when there is none).
    HANDLE folder() const { return searches_.empty() ? nullptr : searches_.back().folder.get(); }

private:
    friend class DirWalker;

    struct Search {
        UniqueKernelHandle folder; // null when the listing could not start
        std::vector<unsigned char> buffer;
        std::size_t offset = 0;   // of the current entry in buffer
        bool listed = false;      // an entry is current
        bool linkRefused = false; // the subfolder was a link when opened
        bool withIds = true;      // listed with the files' numbers
        std::wstring mask;        // empty: every name
        std::wstring directory;
        bool prefixed = false;
        // What the directory is when the listing could not start: read by
        // its path (a root), or as its parent listed it (a subfolder).
        bool attributesKnown = false;
        uint32_t attributes = 0;
        // The current entry.
        std::wstring name;
        uint32_t entryAttributes = 0;
        uint32_t reparseTag = 0;
        uint64_t fileId = 0;
    };

    void closeAll() noexcept;
    // Reads the next entry into search (the first when restart); false at
    // the end or on failure.
    static bool next(Search& search, bool restart);
    static bool fill(Search& search, bool restart);

    // At most one level: the walker opens one listing per iterator.
    std::vector<Search> searches_;
};

class DirWalker {
public:
    // 0 on success; 1 when path is empty or nothing is left of it after
    // removing a trailing "\*" and every trailing backslash (C:\ becomes C:).
    // A root folder that is a link is followed when followLink, and
    // otherwise not entered (linkRefused).
    int setRoot(const std::wstring& path, bool followLink = true);
    // A subfolder that `entry` (listed by a live iterator) names: opened
    // relative to that folder's handle by its listed name.
    int setSubfolder(const DirEntry& entry);
    const std::wstring& root() const { return root_; }

    DirWalkerIterator begin() const;
    DirWalkerIterator end() const { return DirWalkerIterator(); }

private:
    DirWalkerIterator beginRoot() const;
    DirWalkerIterator beginSubfolder() const;

    std::wstring root_;
    bool followLink_ = true;
    // Set by setSubfolder: the listed entry (its folder borrowed).
    bool subfolder_ = false;
    DirEntry entry_;
};
