#pragma once
// Windows only. The entries directly inside one directory, with full paths,
// over the Win32 file search. Recursion is the caller's: it makes a new
// walker for each subdirectory it wants to enter.
//
//   DirWalker walker;
//   if (walker.setRoot(path) != 0) ...;
//   for (auto it = walker.begin(); it != walker.end(); ++it) {
//       const DirEntry entry = *it;
//       ...
//   }

#include "platform/HandlesWin.h"

#include <windows.h>

#include <string>
#include <vector>

struct DirEntry {
    // directory path + "\" + entry name, or the bare name when the root had
    // no directory part
    std::wstring path;
    bool isDirectory = false;
    // false when the entry must be ignored
    bool valid = false;
    // A reparse point that leads elsewhere: a junction, mount point or
    // symbolic link, as the listing reports it. The root itself (yielded
    // when its search could not start) never carries it: a root is followed.
    bool isLink = false;
};

// Forward iterator over the entries of one search; the end iterator has no
// search. Move-only: it owns its search handle.
class DirWalkerIterator {
public:
    DirWalkerIterator() = default;
    DirWalkerIterator(DirWalkerIterator&&) noexcept = default;
    DirWalkerIterator& operator=(DirWalkerIterator&& other) noexcept;
    DirWalkerIterator(const DirWalkerIterator&) = delete;
    DirWalkerIterator& operator=(const DirWalkerIterator&) = delete;
    // Closes every search still open, logging INFO
    // "DirWalkerIterator::cleanup('<directory>', '<entry name>', <handle>)".
    ~DirWalkerIterator();

    // Both without a search, or both at the same entry of the same directory.
    bool operator==(const DirWalkerIterator& other) const;
    bool operator!=(const DirWalkerIterator& other) const { return !(*this == other); }

    // The current entry. A search that could not start yields its directory
    // once: invalid when it cannot be read or is a directory (this logs ERROR
    // "consistency error: " and its attributes), valid when it is a file.
    DirEntry operator*() const;
    DirWalkerIterator& operator++();

private:
    friend class DirWalker;

    struct Search {
        FindHandle handle; // invalid when the search could not start
        WIN32_FIND_DATAW data;
        std::wstring directory;
        bool prefixed;
    };

    void closeAll() noexcept;

    // At most one level: the walker opens one search per iterator.
    std::vector<Search> searches_;
};

class DirWalker {
public:
    // 0 on success; 1 when path is empty or nothing is left of it after
    // removing a trailing "\*" and every trailing backslash (C:\ becomes C:).
    int setRoot(const std::wstring& path);
    const std::wstring& root() const { return root_; }

    DirWalkerIterator begin() const;
    DirWalkerIterator end() const { return DirWalkerIterator(); }

private:
    std::wstring root_;
};
