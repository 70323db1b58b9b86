// The folders looked at: every profile folder (with its immediate
// subfolders, as the Windows program walks a profile), the paths given,
// the folders that removed entries named (whole), and the whole volume on
// request. Links are never followed and a walk stays on the volume's own
// file system.

#include "OfflineCleaner.h"

#include <sys/stat.h>

#include "OfflineLog.h"
#include "engine/AdditionalPaths.h"
#include "engine/FolderWalk.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/Log.h"
#include "os/PosixDescriptor.h"

namespace offline {

using engine::filled;
namespace text = engine::text;

namespace {

bool identityOf(fileio::FileHandle file, std::pair<uint64_t, uint64_t>& identity)
{
    struct stat st;
    if (::fstat(fileio::descriptorOf(file), &st) != 0)
        return false;
    identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

// The names of a path given relative to the root, '/' or '\' separated.
std::vector<std::wstring> givenNames(const std::wstring& path)
{
    std::vector<std::wstring> names;
    std::wstring name;
    for (const wchar_t c : path + L"/") {
        if (c != L'/' && c != L'\\') {
            name += c;
            continue;
        }
        if (name == L"..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != L".") {
            names.push_back(name);
        }
        name.clear();
    }
    return names;
}

} // namespace

// One folder of a walk: the engine's held folder over an openat folder,
// listed when the walk reaches it.
class OfflineCleaner::ListedFolder : public engine::WalkedFolder {
public:
    ListedFolder(OfflineCleaner& cleaner, HeldFolder folder) : cleaner_(cleaner), folder_(std::move(folder)) { }

    bool next(engine::ListedEntry& entry) override
    {
        if (!listed_)
            list();
        if (at_ == names_.size())
            return false;
        entry.name = names_[at_++];
        entry.path = folder_.path + L"/" + entry.name;
        using Kind = engine::ListedEntry::Kind;
        const EntryKind kind = kindOf(folder_.folder.get(), entry.name);
        // A link is not followed to see what it leads to: said at any depth.
        entry.isLink = kind == EntryKind::Link;
        entry.kind = kind == EntryKind::File ? Kind::File : kind == EntryKind::Folder ? Kind::Folder : Kind::Other;
        return true;
    }

    Open open(const engine::ListedEntry& entry, std::unique_ptr<engine::WalkedFolder>& sub) override
    {
        HeldFolder held = openSubfolder(folder_, entry.name);
        if (!held.folder)
            return Open::NotEntered;
        if (deviceOf(held.folder.get()) != cleaner_.rootDevice_) {
            note(kLogInfo, L"Another file system is mounted here; not walked: '" + entry.path + L"'");
            return Open::NotEntered;
        }
        sub = std::make_unique<ListedFolder>(cleaner_, std::move(held));
        return Open::Opened;
    }

    std::optional<engine::FolderKey> key() const override
    {
        std::pair<uint64_t, uint64_t> identity;
        if (!identityOf(folder_.folder.get(), identity))
            return std::nullopt;
        return identity;
    }

    void handOn(const engine::ListedEntry& entry) override
    {
        std::optional<HeldFile> file = openFilePath(folder_, {entry.name});
        std::pair<uint64_t, uint64_t> identity;
        if (!file || !identityOf(file->file.get(), identity) || !cleaner_.walked_.insert(identity).second)
            return;
        note(kLogInfo, filled(text::kProcessingFile, {entry.path}));
        cleaner_.processFile(std::move(*file), false);
    }

private:
    void list()
    {
        listed_ = true;
        std::vector<std::string> notUtf8;
        names_ = listFolder(folder_.folder.get(), &notUtf8);
        for (const std::string& raw : notUtf8) {
            // No wide form reaches it: it cannot be judged, and says so.
            cleaner_.tally_.nameNotExamined();
            note(kLogWarning,
                 L"Name not valid UTF-8, not examined: '" + folder_.path + L"/" + shownRawName(raw) + L"'");
        }
    }

    OfflineCleaner& cleaner_;
    HeldFolder folder_;
    bool listed_ = false;
    std::vector<std::wstring> names_;
    std::size_t at_ = 0;
};

void OfflineCleaner::walkFolder(HeldFolder folder, bool limitDepth)
{
    OfflineMessages sink;
    // An offline run is one walk phase.
    engine::WalkPhase phase{sink, notices_, walkedFolders_, nullptr};
    engine::walkFolders(std::make_unique<ListedFolder>(*this, std::move(folder)),
                        limitDepth ? engine::WalkReach::OneLevel : engine::WalkReach::Whole, phase);
}

bool OfflineCleaner::walkPath(const std::vector<std::wstring>& names, bool limitDepth)
{
    std::optional<HeldFolder> folder = openFolderPath(root_, names, &listings_);
    if (!folder)
        return false;
    walkFolder(std::move(*folder), limitDepth);
    return true;
}

void OfflineCleaner::scanProfiles()
{
    std::vector<std::vector<std::wstring>> predefined;
    for (const Profile& profile : profiles_)
        predefined.push_back(profile.names);
    predefined.push_back({L"ProgramData"});
    for (const std::vector<std::wstring>& names : predefined) {
        std::optional<HeldFolder> folder = openFolderPath(root_, names, &listings_);
        if (!folder)
            continue;
        note(kLogInfo, filled(text::kPredefinedPath, {folder->path}));
        note(kLogInfo, filled(text::kScanningPredefinedFolder, {folder->path}));
        walkFolder(std::move(*folder), true);
    }
}

void OfflineCleaner::scanGivenPaths()
{
    for (const std::wstring& given : options_.paths) {
        // "C:\..." or a path relative to the root.
        const std::optional<std::vector<std::wstring>> windows = volumeNames(given, variables_);
        const std::vector<std::wstring> names = windows ? *windows : givenNames(given);
        note(kLogInfo, filled(text::kCheckingPath, {given}), true);
        if (std::optional<HeldFile> file = openFilePath(root_, names, &listings_)) {
            // A file the user names is examined even when it counts as
            // disarmed: that is how a host left inside one is recovered.
            processFile(std::move(*file), true);
            continue;
        }
        if (!walkPath(names, false))
            note(kLogError, filled(text::kGivenPathNotScanned, {given}));
    }
}

void OfflineCleaner::scanMarkedPaths()
{
    std::vector<std::wstring> shown;
    for (const std::vector<std::wstring>& names : markedFolders_)
        shown.push_back(windowsPathOf(names, variables_));
    OfflineMessages sink;
    // A folder that is gone or is a link is not walked; a failure is said,
    // not counted.
    engine::walkAdditionalPaths({shown, [this](std::size_t i) { return walkPath(markedFolders_[i], false); }, {}, {}},
                                engine::PathsPhase::Cleaning, sink);
}

} // namespace offline
