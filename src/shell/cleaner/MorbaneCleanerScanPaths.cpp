// Which directories are looked at, how deep, and the walk that hands every
// file to the file verdict.

#include "cleaner/MorbaneCleaner.h"

#include "cleaner/ConsoleLogSink.h"
#include "console/ConsoleMessages.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "engine/WalkRules.h"
#include "platform/DirWalker_win.h"
#include "paths/Environment.h"
#include "os/FileTests.h"
#include "paths/ImagePath.h"
#include "paths/PathText.h"
#include "base/ScopeGuard.h"
#include "platform/SystemPaths.h"
#include "os/FolderFiles.h"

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

// Depth first, as a recursion would go, but with the open listings on the
// heap and at most kMaxWalkDepth of them. Each folder is opened relative to
// its parent's handle by the name the listing gave and listed through its
// own handle, so a folder renamed or swapped for a link meanwhile cannot
// take the walk elsewhere. Below the root no link is followed; the root
// itself is when it is a scan root (a place the user or the system names).
bool MorbaneCleaner::walkPath(const std::wstring& path, bool recursive, int& depth, bool limitDepth)
{
    std::vector<DirWalkerIterator> levels;
    const int startDepth = depth;
    // Closed innermost first, as leaving nested walks would close them.
    ScopeGuard closing([&] {
        while (!levels.empty())
            levels.pop_back();
        depth = startDepth;
    });
    // A folder walked whole is not walked again in this phase; a walk held
    // to one level does not count.
    const bool whole = recursive && !limitDepth;
    const auto firstWalk = [&](const DirWalkerIterator& level) {
        fileio::FileIdentity identity;
        if (!whole || !level.listsEveryName() || !level.identity(identity))
            return true;
        return walkedFolders.insert({identity.volume, identity.index}).second;
    };
    {
        DirWalker walker;
        if (walker.setRoot(path, isScanRoot(path)) != 0)
            return false;
        DirWalkerIterator root = walker.begin();
        if (root.linkRefused()) {
            reportSkippedLink(walker.root());
            return true;
        }
        if (!firstWalk(root))
            return true;
        levels.push_back(std::move(root));
    }
    const DirWalkerIterator end;
    while (!levels.empty()) {
        if (levels.back() == end) {
            levels.pop_back();
            if (levels.empty())
                break;
            --depth;
            ++levels.back();
            continue;
        }
        if (detectionPhase && status == kThreatFound)
            return true;
        const DirEntry entry = *levels.back();
        if (!entry.valid) {
            ++levels.back();
            continue;
        }
        if (entry.isDirectory) {
            const bool listed = entry.name != L"." && entry.name != L".." && recursive;
            const engine::SubfolderStep step =
                listed ? engine::subfolderStep(entry.isLink, static_cast<unsigned>(depth - startDepth), limitDepth) :
                         engine::SubfolderStep::NotEntered;
            if (step == engine::SubfolderStep::LinkSkipped) {
                reportSkippedLink(entry.path);
            } else if (step == engine::SubfolderStep::TooDeep) {
                ConsoleLogSink sink;
                walkNotices.tooDeep(sink, entry.path);
            } else if (step == engine::SubfolderStep::Enter) {
                DirWalker walker;
                if (walker.setSubfolder(entry) != 0)
                    return false;
                DirWalkerIterator sub = walker.begin();
                if (sub.linkRefused()) {
                    reportSkippedLink(entry.path);
                } else if (firstWalk(sub)) {
                    ++depth;
                    levels.push_back(std::move(sub));
                    continue;
                }
            }
            ++levels.back();
            continue;
        }
        if (entry.isLink) {
            reportSkippedLink(entry.path);
            ++levels.back();
            continue;
        }
        const std::wstring processing = filled(text::kProcessingFile, {entry.path});
        consoleLine(ConsoleHandler::kBrightWhite, processing);
        logLine(kLogInfo, processing);
        // False only in detection, for a malicious file: the walk is over.
        // A root that names a file below another file has no listing.
        const bool goesOn = entry.folder ? processWalkedFile(entry) : processFile(entry.path);
        if (!goesOn)
            return true;
        ++levels.back();
    }
    return true;
}
