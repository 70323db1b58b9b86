#pragma once
// The folder listings that case-insensitive lookups use, each folder read
// once: a Windows path names every folder on its way in its own letter
// case, and a Run value's text is tried at every space, so that without
// this every component of every candidate would read and sort its folder.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "os/FileIo.h"

namespace offline {

class FolderListings {
public:
    // The first name of the folder's listing (in sorted order) that equals
    // name without regard to letter case; nothing when there is none.
    std::optional<std::wstring> match(fileio::FileHandle folder, const std::wstring& name);

    // The folder has changed (a file written or renamed in it): its
    // listing is read again when next needed.
    void forget(fileio::FileHandle folder);

private:
    using Identity = std::pair<uint64_t, uint64_t>;
    // Upper-case name -> the name as on the disk.
    using Listing = std::map<std::wstring, std::wstring>;
    std::map<Identity, Listing> listings_;
    std::size_t names_ = 0;
};

} // namespace offline
