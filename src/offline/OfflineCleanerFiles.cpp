// The file verdict and what cleaning does to a malicious file, offline: the
// file and its folder are held open from the look on; the handlers read the
// file through its descriptor, the host is written into the held folder,
// and the rename happens in it.

#include "OfflineCleaner.h"

#include <cerrno>
#include <cstring>

#include "NtfsSecurity.h"
#include "OfflineLog.h"
#include "engine/FileCleaning.h"
#include "engine/HeldFile.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/Log.h"
#include "os/FolderFiles.h"
#include "base/TimeStampCounter.h"
#include "os/Utf8.h"
#include "paths/ImagePath.h"
#include "paths/PathText.h"
#include "variants/IMorbaneVariant.h"
#include "variants/RestoreTarget.h"
#include "variants/VariantHandlers.h"
#include "report/ReportWords.h"

namespace offline {

using engine::filled;
namespace text = engine::text;

namespace {

// The folder held since the look, lent to the host restorer. The host
// takes the infected file's security descriptor (when there is one to
// take) as soon as it is made, before it gets its name.
class HeldTarget : public RestoreTarget {
public:
    HeldTarget(fileio::FileHandle folder, const SecurityDescriptor* descriptor)
        : folder_(folder), descriptor_(descriptor)
    {
    }
    fileio::FileHandle folder() override { return folder_; }
    bool write(fileio::FileHandle file, const uint8_t* data, uint32_t size) override
    {
        if (descriptor_ && file != described_) {
            described_ = file;
            descriptorError_ = writeDescriptor(file, *descriptor_) ? 0 : errno;
        }
        return RestoreTarget::write(file, data, size);
    }
    // The error of setting the descriptor on the last file written, -1
    // when none was set (no file written).
    int descriptorError() const { return described_ ? descriptorError_ : -1; }

private:
    fileio::FileHandle folder_;
    const SecurityDescriptor* descriptor_;
    fileio::FileHandle described_ = nullptr;
    int descriptorError_ = 0;
};

} // namespace

// The file of the verdict as the engine acts on it: read through the
// verdict's own view, the host written into the held folder with the
// infected file's security descriptor, the rename in that folder. The file
// and its folder are held by descriptor from the look on and no program
// runs on the volume: nothing more is checked before acting.
class OfflineCleaner::ActedFile : public engine::HeldFile {
public:
    ActedFile(OfflineCleaner& cleaner, offline::HeldFile& file) : cleaner_(cleaner), file_(file), path_(file.path()) { }
    const std::wstring& path() const override { return path_; }
    const std::wstring& name() const override { return file_.name; }
    std::wstring pathNamed(const std::wstring& newName) const override { return file_.folderPath + L"/" + newName; }
    bool mayAct() override { return true; }
    streams::FileView* contents() override
    {
        // The verdict's own view, over the same descriptor.
        if (!view_)
            view_ = std::move(cleaner_.currentFile_);
        if (!view_)
            view_ = std::make_unique<streams::FileView>(file_.file.get());
        return view_.get();
    }
    RestoreTarget& restoreTarget() override
    {
        read_ = readDescriptor(file_.file.get(), descriptor_, readError_);
        target_.emplace(file_.folder.get(), read_ == DescriptorRead::Read ? &descriptor_ : nullptr);
        return *target_;
    }
    void cleaned(const IMorbaneVariant& variant, bool handled, bool hostRestored, bool cleaned) override
    {
        cleaner_.hostRestored_ = hostRestored;
        if (handled)
            cleaner_.recordRestore(variant, file_, cleaned);
        if (hostRestored && cleaned && target_)
            cleaner_.keepDescriptor(path_, read_,
                                    read_ == DescriptorRead::Read ? target_->descriptorError() : readError_);
        cleaner_.listings_.forget(file_.folder.get());
    }
    uint32_t rename(const std::wstring& newName) override
    {
        if (fileio::renameIn(file_.folder.get(), file_.file.get(), file_.name, newName))
            return 0;
        const int error = errno;
        return uint32_t(error != 0 ? error : EIO);
    }
    bool isNameTaken(uint32_t error) const override { return fileio::isNameTaken(error); }
    // Root is not denied a rename for an access list's sake.
    bool isAccessDenied(uint32_t) const override { return false; }
    bool resetSecurity() override { return false; }
    bool nameExists() const override { return kindOf(file_.folder.get(), file_.name) != EntryKind::Missing; }
    uint32_t drawNumber() override { return uint32_t(readTimeStampCounter()); }

private:
    OfflineCleaner& cleaner_;
    offline::HeldFile& file_;
    std::wstring path_;
    std::unique_ptr<streams::FileView> view_;
    SecurityDescriptor descriptor_;
    DescriptorRead read_ = DescriptorRead::NotKept;
    int readError_ = 0;
    std::optional<HeldTarget> target_;
};

std::optional<HeldFile> OfflineCleaner::openWindowsFile(const std::wstring& windowsPath,
                                                        const VolumeVariables& variables)
{
    const std::optional<std::vector<std::wstring>> names = volumeNames(windowsPath, variables);
    if (!names)
        return std::nullopt;
    return openFilePath(root_, *names, &listings_);
}

std::wstring OfflineCleaner::extractImagePath(const std::wstring& text, const VolumeVariables& variables)
{
    return ::extractImagePath(
        text, [&variables](const std::wstring& t) { return variables.expand(t); },
        [this, &variables](const std::wstring& candidate) {
            return openWindowsFile(candidate, variables).has_value();
        });
}

void OfflineCleaner::markForScanning(const std::wstring& windowsDirectory, const VolumeVariables& variables)
{
    const std::optional<std::vector<std::wstring>> names = volumeNames(windowsDirectory, variables);
    if (names)
        markedFolders_.push_back(*names);
}

bool OfflineCleaner::isMaliciousWindowsFile(const std::wstring& windowsPath, const VolumeVariables& variables)
{
    const std::optional<HeldFile> file = openWindowsFile(windowsPath, variables);
    return file && isMaliciousFile(*file, false);
}

bool OfflineCleaner::isMaliciousFile(const HeldFile& file, bool examineDisarmed)
{
    currentVariant_ = nullptr;
    currentFile_.reset();
    tally_.fileExamined();
    // The bare name's extension: a dot in a folder's name says nothing.
    if (!examineDisarmed && engine::countsAsDisarmed(file.name))
        return false;
    // The handlers read the descriptor opened at the look, nothing else.
    auto view = std::make_unique<streams::FileView>(file.file.get());
    currentVariant_ = engine::firstRecognising(variants_, view->valid() ? view.get() : nullptr, file.path());
    if (!currentVariant_)
        return false;
    currentFile_ = std::move(view);
    return true;
}

void OfflineCleaner::processFile(HeldFile file, bool examineDisarmed)
{
    if (!isMaliciousFile(file, examineDisarmed))
        return;
    found();
    const std::wstring path = file.path();
    report::EventRecord finding;
    finding.area = report::Area::File;
    finding.path = path;
    finding.variant = currentVariant_->name();
    finding.action = reportword::kCleanFile;
    tally_.found(finding);
    record(finding);
    if (!options_.clean) {
        note(kLogWarning, filled(text::kFileFound, {path}));
        return;
    }
    const engine::FileCleaning outcome = cleanOrDisarmFile(file);
    tally_.fileCleaned(outcome);
    OfflineMessages sink;
    engine::tellFileOutcome(sink, path, outcome.ok, hostRestored_);
}

engine::FileCleaning OfflineCleaner::cleanOrDisarmFile(HeldFile& file)
{
    hostRestored_ = false;
    IMorbaneVariant* variant = currentVariant_;
    currentVariant_ = nullptr;
    const std::wstring path = file.path();
    ActedFile acted(*this, file);
    OfflineMessages sink;
    // No process runs on a volume that is not running.
    const engine::FileCleaning outcome = engine::cleanOrDisarmFile(variant, false, acted, nullptr, sink);
    hostRestored_ = outcome.hostRestored;
    if (outcome.renameTried)
        recordDisarm(path, outcome.renamed ? outcome.disarmedPath : std::wstring(), outcome.renamed, outcome.error);
    if (outcome.renamed)
        file.name = outcome.disarmedPath.substr(file.folderPath.size() + 1);
    return outcome;
}

void OfflineCleaner::recordRestore(const IMorbaneVariant& variant, const HeldFile& file, bool cleaned)
{
    report::EventRecord action;
    action.isAction = true;
    action.area = report::Area::File;
    action.path = file.path();
    action.variant = variant.name();
    // The malware alone has no host to restore.
    if (!hostRestored_)
        return;
    action.action = reportword::kRestore;
    action.result = cleaned ? reportword::kDone : reportword::kFailed;
    action.host = variant.restoredHost();
    // The handler saw the folder through its descriptor: name the host by
    // the folder's own path.
    if (action.host) {
        const std::wstring& written = action.host->path;
        action.host->path = file.folderPath + L"/" + written.substr(written.rfind(L'/') + 1);
    }
    record(action);
}

void OfflineCleaner::keepDescriptor(const std::wstring& path, DescriptorRead read, int error)
{
    if (read == DescriptorRead::NotKept || (read == DescriptorRead::Read && error == 0))
        return;
    // The host is written all the same: the program is back, and only who
    // may change it is not as it was.
    const std::wstring what =
        read == DescriptorRead::Failed ? L"The security descriptor of '" + path + L"' could not be read" :
        error < 0                      ? L"The restored host of '" + path + L"' got no security descriptor" :
                    L"The security descriptor of '" + path + L"' could not be set on its restored host";
    note(kLogError, what + (error > 0 ? L" (" + fileio::utf8ToWide(std::strerror(error)) + L")" : L"") +
                        L"; the host has the folder's default descriptor");
    failed();
}

void OfflineCleaner::recordDisarm(const std::wstring& path, const std::wstring& newPath, bool ok, uint32_t error)
{
    report::EventRecord action;
    action.isAction = true;
    action.area = report::Area::File;
    action.path = path;
    action.action = reportword::kDisarm;
    action.result = ok ? reportword::kDone : reportword::kFailed;
    action.disarmedName = newPath;
    if (error != 0)
        action.error = error;
    record(action);
}

} // namespace offline
