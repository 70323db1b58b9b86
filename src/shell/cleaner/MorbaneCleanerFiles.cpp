// The one place that judges a file, and what the cleaning phase does to a
// malicious one: restore its host, end its processes, disarm it by renaming.
// In the cleaning phase the file and its folder are held open from the
// verdict on, and every action goes through those handles.

#include "cleaner/MorbaneCleaner.h"

#include "rules/DisarmedName.h"
#include "rules/StartupRules.h"
#include "cleaner/LookedAtFile.h"
#include "cleaner/RunReport.h"
#include "log/ConsoleColor.h"
#include "console/ConsoleMessages.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/LogHex.h"
#include "paths/Environment.h"
#include "platform/FileSecurity.h"
#include "os/FileTests.h"
#include "paths/PathText.h"
#include "paths/RemotePath.h"
#include "variants/IMorbaneVariant.h"
#include "variants/RestoreTarget.h"
#include "variants/VariantHandlers.h"
#include "variants/ScopeGuard.h"
#include "platform/DirWalker_win.h"
#include "platform/SystemPaths.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>

using engine::filled;
namespace text = engine::text;

namespace {

constexpr int kMaxRenameAttempts = 9;
constexpr uint32_t kErrorAccessDenied = 5;
// The rename does not replace: another file already bears the drawn name.
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorAlreadyExists = 183;

bool isRetriedRenameError(uint32_t error)
{
    return error == 0 || error == kErrorAccessDenied || error == kErrorFileExists || error == kErrorAlreadyExists;
}

// The folder held since the look, with the test's say over every write.
class HeldFolder : public RestoreTarget {
public:
    HeldFolder(HANDLE folder, const std::function<bool(int)>& allowed) : folder_(folder), allowed_(allowed) { }
    fileio::FileHandle folder() override { return folder_; }
    bool write(fileio::FileHandle file, const uint8_t* data, uint32_t size) override
    {
        ++writes_;
        if (allowed_ && !allowed_(writes_))
            return false;
        return RestoreTarget::write(file, data, size);
    }

private:
    HANDLE folder_;
    const std::function<bool(int)>& allowed_;
    int writes_ = 0;
};

// Without trailing backslashes, upper case: "C:\" and "c:" are the same.
std::wstring folderKey(std::wstring path)
{
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    std::transform(path.begin(), path.end(), path.begin(), [](wchar_t c) { return wchar_t(std::towupper(c)); });
    return path;
}

} // namespace

bool MorbaneCleaner::findVariant(const std::wstring& path)
{
    // The handlers judge the file the look holds; none opens it by name.
    if (!lookedAt || lookedAt->path() != path)
        lookedAt = std::make_unique<LookedAtFile>(path);
    streams::FileView* file = lookedAt->contents();
    const size_t found = file ? firstDetecting(variants, *file, path) : kNoVariantHandler;
    currentVariant = found == kNoVariantHandler ? nullptr : variants[found].get();
    return currentVariant != nullptr;
}

bool MorbaneCleaner::isMaliciousFile(const std::wstring& path)
{
    return judgeFile(path, false);
}

bool MorbaneCleaner::judgeFile(const std::wstring& path, bool examineDisarmed, const DirEntry* walked)
{
    lookedAt.reset();
    judgedFile.reset();
    judgedBefore = false;
    currentVariant = nullptr;
    if (walked ? walked->isDirectory : !isExistingFile(path))
        return false;
    theRunReport().fileExamined();
    if (!examineDisarmed && isVirusLikeExtension(extensionOf(lastComponentOf(path))))
        return false;
    // The look comes before the verdict: the handlers judge, and cleaning
    // later acts on, the file and folder held now.
    lookedAt = walked ? std::make_unique<LookedAtFile>(walked->folder, walked->name, path, walked->fileId) :
                        std::make_unique<LookedAtFile>(path);
    // Listed as a plain file, now a link or another file: not judged.
    if (walked && lookedAt->look() == LookedAtFile::Look::Link)
        return false;
    if (lookedAt->look() != LookedAtFile::Look::NotOpened) {
        const FileKey key{lookedAt->identity().volume, lookedAt->identity().index};
        judgedFile = key;
        const auto known = judgedFiles.find(key);
        // Judged already in this phase under this or another name: clean,
        // or acted on. One only judged (a registry entry's program) is
        // judged again, since its handler's clean follows its detect.
        if (known != judgedFiles.end() && (!known->second.malicious || known->second.acted)) {
            judgedBefore = known->second.handled;
            return judgedBefore;
        }
    }
    const bool malicious = findVariant(path);
    if (judgedFile)
        judgedFiles[*judgedFile].malicious = malicious;
    // Detection acts on nothing: the handles go with the verdict.
    if (detectionPhase)
        lookedAt.reset();
    return malicious;
}

bool MorbaneCleaner::isNamedFile(const std::wstring& path) const
{
    for (std::size_t i = 0; i < namedPathCount && i < additionalPaths.size(); ++i)
        if (isSamePathIgnoringCase(additionalPaths[i], path))
            return isExistingFile(path);
    return false;
}

bool MorbaneCleaner::isScanRoot(const std::wstring& folder) const
{
    const std::wstring key = folderKey(folder);
    if (key.empty())
        return false;
    for (const std::wstring& root : predefinedPaths)
        if (folderKey(root) == key)
            return true;
    for (std::size_t i = 0; i < namedPathCount && i < additionalPaths.size(); ++i)
        if (folderKey(additionalPaths[i]) == key)
            return true;
    return folderKey(getEnvironmentVariable(L"SystemDrive")) == key;
}

bool MorbaneCleaner::mayActOn(const std::wstring& path)
{
    if (!lookedAt || lookedAt->path() != path)
        lookedAt = std::make_unique<LookedAtFile>(path);
    switch (lookedAt->look()) {
    case LookedAtFile::Look::Link:
        logLine(kLogError, L"File or its folder is a link (reparse point); nothing is done to it: '" + path + L"'");
        return false;
    case LookedAtFile::Look::NotOpened:
        logRecord(kLogError) << L"Couldn't open file or its folder to act on it: '" << shown(path) << L"'. ("
                             << LogHex(static_cast<int64_t>(lookedAt->error())) << L"\r\n";
        return false;
    case LookedAtFile::Look::Held: break;
    }
    if (!lookedAt->unchanged()) {
        logLine(kLogError,
                L"File or its folder was replaced since it was examined; nothing is done to it: '" + path + L"'");
        return false;
    }
    return true;
}

bool MorbaneCleaner::isMaliciousRunEntry(const std::wstring& entryName, const std::wstring& imagePath)
{
    return ::isMaliciousRunEntry(entryName, isMaliciousFile(imagePath));
}

bool MorbaneCleaner::processFile(const std::wstring& path)
{
    // A file the user named is examined even when it counts as disarmed:
    // that is how a host left inside a ".virus" file is recovered.
    return processJudgedFile(path, judgeFile(path, isNamedFile(path)));
}

bool MorbaneCleaner::processWalkedFile(const DirEntry& entry)
{
    return processJudgedFile(entry.path, judgeFile(entry.path, isNamedFile(entry.path), &entry));
}

bool MorbaneCleaner::processJudgedFile(const std::wstring& file, bool malicious)
{
    if (!malicious)
        return true;
    report::EventRecord record;
    record.area = report::Area::File;
    record.path = file;
    record.variant = currentVariant ? currentVariant->name() : L"";
    if (detectionPhase) {
        status = kThreatFound;
        logLine(kLogWarning, filled(text::kFileFound, {file}));
        record.action = reportword::kCleanFile;
        theRunReport().finding(std::move(record));
        return false;
    }

    const bool ok = cleanOrDisarmFile(file);
    reportFileAction(record, ok);
    if (ok && hostRestored) {
        consoleAndLogLine(ConsoleHandler::kBrightWhite, kLogInfo, filled(text::kFileCleaned, {file}));
    } else if (ok) {
        plainLine(filled(text::kFileDisarmed, {file}));
    } else if (hostRestored) {
        consoleAndLogLine(ConsoleHandler::kYellow, kLogWarning, filled(text::kFileNotCleanedProperly, {file}));
    } else {
        logLine(kLogError, text::kFileNeitherCleanedNorDisarmed);
    }
    // In the cleaning phase the walk goes on whatever happened to the file.
    return true;
}

void MorbaneCleaner::reportFileAction(report::EventRecord& record, bool ok)
{
    // A host found but not written leaves the file "restore-and-disarm"
    // without a host: a host not restored. A file no layout fitted stays a
    // failed "clean": neither infected nor malware alone.
    if (!fileHandled)
        record.action = reportword::kCleanFile;
    else
        record.action = hostRestored ? reportword::kClean : reportword::kDisarm;
    record.result = ok ? reportword::kDone : reportword::kFailed;
    record.host = restoredHost;
    if (disarmedPath != record.path && !disarmedPath.empty())
        record.disarmedName = disarmedPath;
    if (fileError != 0)
        record.error = fileError;
    theRunReport().action(std::move(record));
}

bool MorbaneCleaner::cleanOrDisarmFile(const std::wstring& path)
{
    fileHandled = false;
    fileError = 0;
    restoredHost.reset();
    disarmedPath.clear();
    // The handles are let go once the file's actions are done.
    ScopeGuard release([this] { lookedAt.reset(); });
    bool handled = false;
    bool cleaned = false;
    if (judgedBefore) {
        // Another name of a file already cleaned (a hard link): its host is
        // restored once; this name is only disarmed.
        judgedBefore = false;
        hostRestored = false;
        variantReserved = false;
        if (!mayActOn(path))
            return false;
        handled = true;
        cleaned = true;
    } else if (currentVariant) {
        IMorbaneVariant* variant = currentVariant;
        currentVariant = nullptr;
        if (betweenLookAndAction)
            betweenLookAndAction(path);
        if (!mayActOn(path)) {
            hostRestored = false;
            variantReserved = false;
            return false;
        }
        HeldFolder folder(lookedAt->folder(), hostWriteAllowed);
        variant->setRestoreTarget(&folder);
        ScopeGuard unset([variant] { variant->setRestoreTarget(nullptr); });
        // The bytes judged are the bytes cleaned: the held file, or nothing.
        if (streams::FileView* file = lookedAt->contents()) {
            const HeldFileLoan loan(*variant, file);
            cleaned = variant->clean(path, &hostRestored, &variantReserved, &handled);
        }
        restoredHost = variant->restoredHost();
        // A layout may have seen a host before failing its later checks.
        if (!cleaned && !handled) {
            hostRestored = false;
            variantReserved = false;
        }
    } else {
        logLine(kLogError, text::kNoVariantForFile);
    }
    fileHandled = handled;
    if (judgedFile) {
        judgedFiles[*judgedFile].acted = true;
        judgedFiles[*judgedFile].handled = handled;
    }
    if (!handled) {
        logLine(kLogInfo, filled(text::kFileNotHandled, {path}));
        return false;
    }

    if (!handleMalwareProcesses(ProcessAction::Terminate, path.c_str()))
        logLine(kLogError, filled(text::kFileProcessesNotEnded, {path}));
    // Also a file whose host was written back, or could not be: the host
    // lives on under its own name, or still inside the disarmed file.
    const bool disarmed = disarmFile(path);
    if (disarmed && hostRestored && !cleaned) {
        consoleAndLogLine(ConsoleHandler::kYellow, kLogWarning, filled(text::kHostLeftInside, {path, disarmedPath}));
        return false;
    }
    return disarmed;
}

bool MorbaneCleaner::disarmFile(const std::wstring& path)
{
    const bool renameNeeded = !isVirusLikeExtension(extensionOf(lastComponentOf(path)));
    std::wstring newName;
    uint32_t lastError = 0;
    disarmedPath = path;
    if (renameNeeded && !mayActOn(path))
        return false;
    if (renameNeeded) {
        int attempts = 0;
        bool permissionsReset = false;
        while (isRetriedRenameError(lastError) && attempts < kMaxRenameAttempts) {
            ++attempts;
            // On the bare name: a dot in a folder's name is not the file's.
            newName = directoryOf(path) + disarmedName(lookedAt->name(), disarmSystem.drawNumber() & 0xFFFF);
            lastError = disarmSystem.rename(*lookedAt, newName);
            if (lastError == 0)
                break;
            if (lastError == kErrorAccessDenied && !permissionsReset) {
                logLine(kLogInfo, text::kResettingFileSecurity);
                permissionsReset = true;
                if (!disarmSystem.resetSecurity(*lookedAt))
                    logLine(kLogError, filled(text::kFileSecurityNotReset, {path}));
            }
        }
    }

    if (renameNeeded && lastError != 0)
        fileError = lastError;
    if (renameNeeded && lookedAt && lookedAt->nameExists()) {
        logLine(kLogError, filled(text::kDisarmFailed, {path, LogHex(static_cast<int64_t>(lastError)).text()}));
        return false;
    }
    if (renameNeeded && lastError == 0) {
        disarmedPath = newName;
        logLine(kLogInfo, filled(text::kFileRenamed, {path, newName}));
        return true;
    }
    if (!renameNeeded) {
        logLine(kLogInfo, filled(text::kFileKeptItsName, {path}));
        return true;
    }
    logLine(kLogWarning, filled(text::kDisarmNotFinished, {path}));
    return false;
}

bool MorbaneCleaner::refusesRemotePath(const std::wstring& valueName, const std::wstring& text)
{
    if (!namesRemoteOrDevicePath(text) && !namesRemoteOrDevicePath(expandEnvironmentStrings(text)))
        return false;
    // Opening it would hand the administrator's credentials to another
    // machine, or connect to a user's pipe: no look, no verdict.
    logLine(kLogWarning, L"Not opened, a remote or device path: [" + valueName + L"] = '" + text + L"'");
    return true;
}
