#include "FolderListings.h"

#include "VolumeFiles.h"
#include "os/FolderFiles.h"
#include "paths/PathText.h"

namespace offline {

namespace {

// Beyond this many names the listings kept are dropped and read afresh: a
// volume of crafted folders cannot make the cache grow without bound.
constexpr std::size_t kMaxCachedNames = std::size_t(1) << 20;

} // namespace

std::optional<std::wstring> FolderListings::match(fileio::FileHandle folder, const std::wstring& name)
{
    fileio::FileIdentity identity;
    if (!fileio::identityOf(folder, identity))
        return std::nullopt;
    const Identity key{identity.volume, identity.index};
    auto found = listings_.find(key);
    if (found == listings_.end()) {
        Listing listing;
        // Sorted: the first of several names equal but for case wins.
        for (const std::wstring& entry : listFolder(folder))
            listing.emplace(upperCaseOf(entry), entry);
        if (names_ + listing.size() > kMaxCachedNames) {
            listings_.clear();
            names_ = 0;
        }
        names_ += listing.size();
        found = listings_.emplace(key, std::move(listing)).first;
    }
    const auto entry = found->second.find(upperCaseOf(name));
    if (entry == found->second.end())
        return std::nullopt;
    return entry->second;
}

void FolderListings::forget(fileio::FileHandle folder)
{
    fileio::FileIdentity identity;
    if (!fileio::identityOf(folder, identity))
        return;
    const auto found = listings_.find({identity.volume, identity.index});
    if (found == listings_.end())
        return;
    names_ -= found->second.size();
    listings_.erase(found);
}

} // namespace offline
