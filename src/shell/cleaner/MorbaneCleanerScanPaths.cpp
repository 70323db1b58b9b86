// Which directories are looked at, how deep, and the walk that hands every
// file to the file verdict.

#include "cleaner/MorbaneCleaner.h"

#include "console/ConsoleMessages.h"
#include "platform/DirWalker_win.h"
#include "paths/Environment.h"
#include "os/FileTests.h"
#include "paths/ImagePath.h"
#include "paths/PathText.h"
#include "variants/ScopeGuard.h"
#include "platform/SystemPaths.h"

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
        logLine(kLogInfo, L"Predefined path: '" + path + L"'");
        if (isExistingFile(path)) {
            if (!isMaliciousFile(path))
                continue;
            if (detectionPhase) {
                status = kThreatFound;
                logLine(kLogWarning, L"Found malicious file during detection: '" + path + L"'");
            } else if (cleanOrDisarmFile(path)) {
                logLine(kLogInfo, L"File found in a predefined directory has been cleaned! (" + path + L")");
            } else {
                logLine(kLogWarning, L"File found in a predefined directory couldn't be cleaned! (" + path + L")");
            }
        } else if (isExistingDirectory(path)) {
            logLine(kLogInfo, L"Scanning predefined directory: (" + path + L")");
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
    if (skippedLinks.insert(path).second)
        logLine(kLogWarning, L"Skipping a link (reparse point), not followed: '" + path + L"'");
}

// Depth first, as a recursion would go, but with the open listings on the
// heap: a tree as deep as the longest path allows costs memory, not stack.
// Below the root no link is followed (a junction, symbolic link or mount
// point may lead back up the tree or out of it); the root itself is.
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
    const auto enter = [&levels](const std::wstring& directory) {
        DirWalker walker;
        if (walker.setRoot(directory) != 0)
            return false;
        levels.push_back(walker.begin());
        return true;
    };
    if (!enter(path))
        return false;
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
            const std::wstring name = lastComponentOf(entry.path);
            const bool enters = name != L"." && name != L".." && recursive && !(limitDepth && depth >= 1);
            if (enters && entry.isLink) {
                reportSkippedLink(entry.path);
            } else if (enters) {
                ++depth;
                if (!enter(entry.path))
                    return false;
                continue;
            }
            ++levels.back();
            continue;
        }
        if (entry.isLink) {
            reportSkippedLink(entry.path);
            ++levels.back();
            continue;
        }
        consoleLine(ConsoleHandler::kBrightWhite, L"Processing file: '" + entry.path);
        logLine(kLogInfo, L"Processing file: '" + entry.path);
        // False only in detection, for a malicious file: the walk is over.
        if (!processFile(entry.path))
            return true;
        ++levels.back();
    }
    return true;
}
