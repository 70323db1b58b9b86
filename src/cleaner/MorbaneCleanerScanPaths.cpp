// Which directories are looked at, how deep, and the walk that hands every
// file to the file verdict.

#include "cleaner/MorbaneCleaner.h"

#include "log/ConsoleMessages.h"
#include "platform/DirWalker_win.h"
#include "platform/Environment.h"
#include "platform/FileTests.h"
#include "platform/ImagePath.h"
#include "platform/PathText.h"

// Fills the list only once, from the two profile variables, each with a backslash appended; a
// variable read as empty adds nothing. Returns false when neither variable gave a path, and every
// scan then fails.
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

// An entry may be a file, which is judged and cleaned directly, or a directory, which is walked to
// depth one; an entry that is neither is skipped.
bool MorbaneCleaner::scanPredefinedPaths()
{
    for (std::size_t i = 0; i < predefinedPaths.size(); ++i) {
        // In detection, a threat already found ends the loop at once, since one find settles the
        // verdict.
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

// The walk only starts once buildPredefinedPaths has succeeded; with limitDepth false it goes down
// the whole tree.
bool MorbaneCleaner::scanPath(const std::wstring& path, bool limitDepth)
{
    if (!buildPredefinedPaths())
        return false;
    int depth = 0;
    return walkPath(path, true, depth, limitDepth);
}

// depth, shared by reference through the recursion, counts the directories entered below the root
// and is restored after each child. With limitDepth, directories are entered only at depth 0:
// root\A is walked, root\A\B is not.
bool MorbaneCleaner::walkPath(const std::wstring& path, bool recursive, int& depth, bool limitDepth)
{
    DirWalker walker;
    // A root that can't be opened fails the walk, and with it the caller's scan.
    if (walker.setRoot(path) != 0)
        return false;
    for (DirWalkerIterator it = walker.begin(); it != walker.end(); ++it) {
        if (detectionPhase && status == kThreatFound)
            return true;
        const DirEntry entry = *it;
        if (!entry.valid)
            continue;
        if (entry.isDirectory) {
            const std::wstring name = lastComponentOf(entry.path);
            // Skipping . and .. keeps the walk from re-entering the same directory or its parent;
            // with recursive false only the root's files are processed.
            if (name == L"." || name == L".." || !recursive)
                continue;
            if (limitDepth && depth >= 1)
                continue;
            ++depth;
            const bool walked = walkPath(entry.path, recursive, depth, limitDepth);
            --depth;
            // A failed subdirectory fails every level above it.
            if (!walked)
                return false;
            continue;
        }
        consoleLine(ConsoleHandler::kBrightWhite, L"Processing file: '" + entry.path);
        logLine(kLogInfo, L"Processing file: '" + entry.path);
        // False only in detection, for a malicious file: the walk is over.
        if (!processFile(entry.path))
            return true;
    }
    return true;
}
