// Which directories are looked at, how deep, and the walk that hands every
// file to the file verdict.

#include "cleaner/MorbaneCleaner.h"

#include "cleaner/ConsoleLogSink.h"
#include "console/ConsoleMessages.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "engine/FolderWalk.h"
#include "platform/DirWalker_win.h"
#include "paths/Environment.h"
#include "os/FileTests.h"
#include "paths/ImagePath.h"
#include "paths/PathText.h"
#include "platform/SystemPaths.h"
#include "os/FolderFiles.h"

#include <functional>
#include <memory>
#include <optional>

using engine::filled;
namespace text = engine::text;

bool MorbaneCleaner::buildPredefinedPaths()
{
    if (predefinedPaths.empty()) {
        for (const wchar_t* name : {L"USERPROFILE", L"ALLUSERSPROFILE"}) {
            const std::wstring value = getEnvironmentVariable(name);
            if (!value.empty())
                predefinedPaths.push_back(value + L"\\");
        }
    }
    return !predefinedPaths.empty();
}

bool MorbaneCleaner::scanPredefinedPaths()
{
    for (std::size_t i = 0; i < predefinedPaths.size(); ++i) {
        if (detectionPhase && status == kThreatFound)
            return true;
        const std::wstring path = extractImagePath(predefinedPaths[i]);
        logLine(kLogInfo, filled(text::kPredefinedPath, {path}));
        if (isExistingFile(path)) {
            if (!isMaliciousFile(path))
                continue;
            if (detectionPhase) {
                status = kThreatFound;
                logLine(kLogWarning, filled(text::kFileFound, {path}));
            } else if (cleanOrDisarmFile(path)) {
                logLine(kLogInfo, L"File found in a predefined directory has been cleaned! (" + path + L")");
            } else {
                logLine(kLogWarning, L"File found in a predefined directory couldn't be cleaned! (" + path + L")");
            }
        } else if (isExistingDirectory(path)) {
            logLine(kLogInfo, filled(text::kScanningPredefinedFolder, {path}));
            if (!buildPredefinedPaths())
                return false;
            // A profile directory and the directories directly inside it.
            int depth = 0;
            if (!walkPath(path, true, depth, true))
                return false;
        }
    }
    return true;
}

bool MorbaneCleaner::scanPath(const std::wstring& path, bool limitDepth)
{
    if (!buildPredefinedPaths())
        return false;
    int depth = 0;
    return walkPath(path, true, depth, limitDepth);
}

void MorbaneCleaner::reportSkippedLink(const std::wstring& path)
{
    ConsoleLogSink sink;
    walkNotices.linkSkipped(sink, path);
}

void MorbaneCleaner::startPhase()
{
    walkedFolders.clear();
    judgedFiles.clear();
    judgedFile.reset();
    judgedBefore = false;
    walkNotices.startPhase();
}

namespace {

// One listing of a walk: the engine's held folder over a DirWalkerIterator.
// A subfolder is opened relative to its parent's handle by the name the
// listing gave and listed through its own handle, so a folder renamed or
// swapped for a link meanwhile cannot take the walk elsewhere.
class DirListing : public engine::WalkedFolder {
public:
    using HandOn = std::function<void(const DirEntry&)>;

    DirListing(DirWalkerIterator listing, const HandOn& handOn) : listing_(std::move(listing)), handOn_(handOn) { }

    bool next(engine::ListedEntry& listed) override
    {
        if (started_)
            ++listing_;
        started_ = true;
        if (listing_ == DirWalkerIterator())
            return false;
        entry_ = *listing_;
        listed.name = entry_.name;
        listed.path = entry_.path;
        listed.isLink = entry_.valid && entry_.isLink;
        using Kind = engine::ListedEntry::Kind;
        listed.kind = !entry_.valid ? Kind::Other : entry_.isDirectory ? Kind::Folder : Kind::File;
        return true;
    }

    Open open(const engine::ListedEntry&, std::unique_ptr<engine::WalkedFolder>& sub) override
    {
        DirWalker walker;
        if (walker.setSubfolder(entry_) != 0)
            return Open::Failed;
        DirWalkerIterator listing = walker.begin();
        if (listing.linkRefused())
            return Open::LinkRefused;
        sub = std::make_unique<DirListing>(std::move(listing), handOn_);
        return Open::Opened;
    }

    std::optional<engine::FolderKey> key() const override
    {
        fileio::FileIdentity identity;
        if (!listing_.listsEveryName() || !listing_.identity(identity))
            return std::nullopt;
        return engine::FolderKey{identity.volume, identity.index};
    }

    void handOn(const engine::ListedEntry&) override { handOn_(entry_); }

private:
    DirWalkerIterator listing_;
    const HandOn& handOn_;
    bool started_ = false;
    DirEntry entry_;
};

} // namespace

// Below the root no link is followed; the root itself is when it is a scan
// root (a place the user or the system names). The walk counts its own
// levels: depth is the caller's and stays as it is.
bool MorbaneCleaner::walkPath(const std::wstring& path, bool recursive, int& /*depth*/, bool limitDepth)
{
    DirWalker walker;
    if (walker.setRoot(path, isScanRoot(path)) != 0)
        return false;
    DirWalkerIterator root = walker.begin();
    if (root.linkRefused()) {
        reportSkippedLink(walker.root());
        return true;
    }
    const DirListing::HandOn handOn = [this](const DirEntry& entry) {
        const std::wstring processing = filled(text::kProcessingFile, {entry.path});
        consoleLine(ConsoleHandler::kBrightWhite, processing);
        logLine(kLogInfo, processing);
        // In detection a malicious file ends the walk through the stop
        // request. A root that names a file below another file has no
        // listing.
        if (entry.folder)
            processWalkedFile(entry);
        else
            processFile(entry.path);
    };
    ConsoleLogSink sink;
    engine::WalkPhase phase{sink, walkNotices, walkedFolders,
                            [this] { return detectionPhase && status == kThreatFound; }};
    const engine::WalkReach reach = !recursive ? engine::WalkReach::RootOnly :
                                    limitDepth ? engine::WalkReach::OneLevel :
                                                 engine::WalkReach::Whole;
    return engine::walkFolders(std::make_unique<DirListing>(std::move(root), handOn), reach, phase);
}
