// The one place that judges a file, and what the cleaning phase does to a
// malicious one: restore its host, end its processes, disarm it by renaming.
// In the cleaning phase the file and its folder are held open from the
// verdict on, and every action goes through those handles.

#include "cleaner/MorbaneCleaner.h"

#include "rules/StartupRules.h"
#include "cleaner/ConsoleLogSink.h"
#include "cleaner/LookedAtFile.h"
#include "engine/FileCleaning.h"
#include "engine/ForwardingHeldFile.h"
#include "engine/HeldFile.h"
#include "engine/ProcessTable.h"
#include "cleaner/RunReport.h"
#include "log/ConsoleColor.h"
#include "console/ConsoleMessages.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/LogHex.h"
#include "paths/Environment.h"
#include "os/FileTests.h"
#include "paths/PathText.h"
#include "paths/RemotePath.h"
#include "variants/IMorbaneVariant.h"
#include "variants/RestoreTarget.h"
#include "variants/VariantHandlers.h"
#include "base/ScopeGuard.h"
#include "base/TimeStampCounter.h"
#include "os/FolderFiles.h"
#include "platform/FileSecurityWin.h"
#include "platform/DirWalker_win.h"
#include "platform/SystemPaths.h"

#include <algorithm>
#include <cstdint>

using engine::filled;
namespace text = engine::text;

namespace {

constexpr uint32_t kErrorAccessDenied = 5;
// The rename does not replace: another file already bears the drawn name.
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorAlreadyExists = 183;

// The folder held since the look, where the host is written.
class HeldFolder : public RestoreTarget {
public:
    explicit HeldFolder(HANDLE folder) : folder_(folder) { }
    fileio::FileHandle folder() override { return folder_; }

private:
    HANDLE folder_;
};

// The file acted on, behind the cleaner's stand-in when it has one (tests).
engine::HeldFile& actedThrough(engine::ForwardingHeldFile* front, engine::HeldFile& file)
{
    return front ? front->around(file) : file;
}

// Without trailing backslashes, upper case: "C:\" and "c:" are the same.
std::wstring folderKey(std::wstring path)
{
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return upperCaseOf(path);
}

} // namespace

// The file of the verdict as the engine acts on it: the look the cleaner
// holds (taken again by mayActOn when it holds none for the path), renamed
// through the file's handle within its held folder, opened up by resetting
// its access list.
class MorbaneCleaner::ActedFile : public engine::HeldFile {
public:
    ActedFile(MorbaneCleaner& cleaner, const std::wstring& path)
        : cleaner_(cleaner), path_(path),
          name_(cleaner.lookedAt && cleaner.lookedAt->path() == path ? cleaner.lookedAt->name() : lastComponentOf(path))
    {
    }
    const std::wstring& path() const override { return path_; }
    const std::wstring& name() const override { return name_; }
    std::wstring pathNamed(const std::wstring& newName) const override { return directoryOf(path_) + newName; }
    bool mayAct() override
    {
        if (!cleaner_.mayActOn(path_))
            return false;
        name_ = cleaner_.lookedAt->name();
        return true;
    }
    streams::FileView* contents() override { return cleaner_.lookedAt->contents(); }
    RestoreTarget& restoreTarget() override
    {
        target_.emplace(cleaner_.lookedAt->folder());
        return *target_;
    }
    uint32_t rename(const std::wstring& newName) override
    {
        const LookedAtFile& look = *cleaner_.lookedAt;
        // The new name stays in the folder that was looked at.
        const std::wstring to = pathNamed(newName);
        if (directoryOf(to) != directoryOf(look.path()))
            return ERROR_PATH_NOT_FOUND;
        const UniqueKernelHandle renamed = look.reopen(DELETE);
        if (!renamed)
            return GetLastError();
        // Never replacing: a file that already bears the new name must
        // survive; the engine draws another name instead.
        if (fileio::renameIn(look.folder(), renamed.get(), lastComponentOf(look.path()), lastComponentOf(to)))
            return 0;
        return GetLastError();
    }
    bool isNameTaken(uint32_t error) const override
    {
        return error == kErrorFileExists || error == kErrorAlreadyExists;
    }
    bool isAccessDenied(uint32_t error) const override { return error == kErrorAccessDenied; }
    bool resetSecurity() override
    {
        const UniqueKernelHandle opened = cleaner_.lookedAt->reopen(WRITE_DAC);
        return opened && resetFileSecurity(opened.get());
    }
    bool nameExists() const override { return cleaner_.lookedAt && cleaner_.lookedAt->nameExists(); }
    // The low 16 bits of the processor's time-stamp counter.
    uint32_t drawNumber() override { return static_cast<uint32_t>(readTimeStampCounter() & 0xFFFF); }

private:
    MorbaneCleaner& cleaner_;
    std::wstring path_;
    std::wstring name_;
    std::optional<HeldFolder> target_;
};

class MorbaneCleaner::RunningProcesses : public engine::ProcessTable {
public:
    explicit RunningProcesses(MorbaneCleaner& cleaner) : cleaner_(cleaner) { }
    bool terminate(const std::wstring& path) override
    {
        return cleaner_.handleMalwareProcesses(ProcessAction::Terminate, path.c_str());
    }

private:
    MorbaneCleaner& cleaner_;
};

bool MorbaneCleaner::findVariant(const std::wstring& path)
{
    // The handlers judge the file the look holds; none opens it by name.
    if (!lookedAt || lookedAt->path() != path)
        lookedAt = std::make_unique<LookedAtFile>(path);
    currentVariant = engine::firstRecognising(variants, lookedAt->contents(), path);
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
    theRunReport().tally().fileExamined();
    if (!examineDisarmed && engine::countsAsDisarmed(path))
        return false;
    // The look comes before the verdict: the handlers judge, and cleaning
    // later acts on, the file and folder held now.
    lookedAt = walked ? std::make_unique<LookedAtFile>(*walked) : std::make_unique<LookedAtFile>(path);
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
    // The look borrows the walk's folder handle: it ends here, while the
    // walk still holds the folder.
    ScopeGuard endLook([this] { lookedAt.reset(); });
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
        theRunReport().tally().found(record);
        theRunReport().finding(std::move(record));
        return false;
    }

    const bool ok = cleanOrDisarmFile(file);
    theRunReport().tally().fileCleaned(fileOutcome);
    reportFileAction(record, ok);
    ConsoleLogSink sink;
    engine::tellFileOutcome(sink, file, ok, hostRestored);
    // In the cleaning phase the walk goes on whatever happened to the file.
    return true;
}

void MorbaneCleaner::reportFileAction(report::EventRecord& record, bool ok)
{
    // A host found but not written leaves the file "restore-and-disarm"
    // without a host: a host not restored. A file no layout fitted stays a
    // failed "clean": neither infected nor malware alone.
    if (!fileOutcome.handled)
        record.action = reportword::kCleanFile;
    else
        record.action = hostRestored ? reportword::kClean : reportword::kDisarm;
    record.result = ok ? reportword::kDone : reportword::kFailed;
    record.host = fileOutcome.host;
    if (disarmedPath != record.path && !disarmedPath.empty())
        record.disarmedName = disarmedPath;
    if (fileOutcome.error != 0)
        record.error = fileOutcome.error;
    theRunReport().action(std::move(record));
}

bool MorbaneCleaner::cleanOrDisarmFile(const std::wstring& path)
{
    fileOutcome = engine::FileCleaning{};
    disarmedPath.clear();
    // The handles are let go once the file's actions are done.
    ScopeGuard release([this] { lookedAt.reset(); });
    // Another name of a file already cleaned (a hard link) is only disarmed.
    const bool actedOnBefore = judgedBefore;
    IMorbaneVariant* variant = actedOnBefore ? nullptr : currentVariant;
    judgedBefore = false;
    if (!actedOnBefore)
        currentVariant = nullptr;
    ActedFile file(*this, path);
    RunningProcesses processes(*this);
    ConsoleLogSink sink;
    const engine::FileCleaning outcome =
        engine::cleanOrDisarmFile(variant, actedOnBefore, actedThrough(heldFiles, file), &processes, sink);
    hostRestored = outcome.hostRestored;
    variantReserved = outcome.reserved;
    if (!outcome.acted)
        return false;
    fileOutcome = outcome;
    disarmedPath = outcome.disarmedPath;
    if (judgedFile) {
        judgedFiles[*judgedFile].acted = true;
        judgedFiles[*judgedFile].handled = outcome.handled;
    }
    return outcome.ok;
}

bool MorbaneCleaner::disarmFile(const std::wstring& path)
{
    ActedFile file(*this, path);
    ConsoleLogSink sink;
    engine::FileCleaning outcome;
    const bool disarmed = engine::disarmFile(actedThrough(heldFiles, file), sink, outcome);
    disarmedPath = outcome.disarmedPath;
    if (outcome.error != 0)
        fileOutcome.error = outcome.error;
    return disarmed;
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
