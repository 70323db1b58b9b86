// The folders looked at: every profile folder (with its immediate
// subfolders, as the Windows program walks a profile), the paths given,
// the folders that removed entries named (whole), and the whole volume on
// request. Links are never followed and a walk stays on the volume's own
// file system.

#include "OfflineCleaner.h"

#include <sys/stat.h>

#include "OfflineLog.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "engine/WalkRules.h"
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

void OfflineCleaner::walkFolder(const HeldFolder& folder, bool limitDepth, unsigned depth)
{
    std::vector<std::string> notUtf8;
    const std::vector<std::wstring> names = listFolder(folder.folder.get(), &notUtf8);
    for (const std::string& raw : notUtf8) {
        // No wide form reaches it: it cannot be judged, and says so.
        tally_.nameNotExamined();
        note(kLogWarning, L"Name not valid UTF-8, not examined: '" + folder.path + L"/" + shownRawName(raw) + L"'");
    }
    for (const std::wstring& name : names) {
        const std::wstring path = folder.path + L"/" + name;
        switch (kindOf(folder.folder.get(), name)) {
        case EntryKind::Link: {
            OfflineMessages sink;
            notices_.linkSkipped(sink, path);
            break;
        }
        case EntryKind::Folder: {
            const engine::SubfolderStep step = engine::subfolderStep(false, depth, limitDepth);
            if (step == engine::SubfolderStep::NotEntered)
                break;
            if (step == engine::SubfolderStep::TooDeep) {
                OfflineMessages sink;
                notices_.tooDeep(sink, path);
                break;
            }
            const HeldFolder sub = openSubfolder(folder, name);
            if (!sub.folder)
                break;
            if (deviceOf(sub.folder.get()) != rootDevice_) {
                note(kLogInfo, L"Another file system is mounted here; not walked: '" + path + L"'");
                break;
            }
            walkFolder(sub, limitDepth, depth + 1);
            break;
        }
        case EntryKind::File: {
            std::optional<HeldFile> file = openFilePath(folder, {name});
            std::pair<uint64_t, uint64_t> identity;
            if (!file || !identityOf(file->file.get(), identity) || !walked_.insert(identity).second)
                break;
            note(kLogInfo, filled(text::kProcessingFile, {path}));
            processFile(std::move(*file), false);
            break;
        }
        case EntryKind::Missing:
        case EntryKind::Other: break;
        }
    }
}

bool OfflineCleaner::walkPath(const std::vector<std::wstring>& names, bool limitDepth)
{
    const std::optional<HeldFolder> folder = openFolderPath(root_, names, &listings_);
    if (!folder)
        return false;
    walkFolder(*folder, limitDepth, 0);
    return true;
}

void OfflineCleaner::scanProfiles()
{
    std::vector<std::vector<std::wstring>> predefined;
    for (const Profile& profile : profiles_)
        predefined.push_back(profile.names);
    predefined.push_back({L"ProgramData"});
    for (const std::vector<std::wstring>& names : predefined) {
        const std::optional<HeldFolder> folder = openFolderPath(root_, names, &listings_);
        if (!folder)
            continue;
        note(kLogInfo, filled(text::kPredefinedPath, {folder->path}));
        note(kLogInfo, filled(text::kScanningPredefinedFolder, {folder->path}));
        walkFolder(*folder, true, 0);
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
    std::vector<std::vector<std::wstring>> done;
    for (std::size_t i = 0; i < markedFolders_.size(); ++i) {
        const std::vector<std::wstring> names = markedFolders_[i];
        bool seen = false;
        for (const auto& earlier : done)
            seen = seen || earlier == names;
        if (seen)
            continue;
        done.push_back(names);
        note(kLogInfo, filled(text::kCheckingPath, {windowsPathOf(names, variables_)}));
        // A folder that is gone or is a link is not walked.
        if (!walkPath(names, false))
            note(kLogError, text::kMarkedPathNotScanned);
    }
}

} // namespace offline
