// The file verdict and what cleaning does to a malicious file, offline: the
// file and its folder are held open from the look on; the handlers read the
// file through its descriptor, the host is written into the held folder,
// and the rename happens in it.

#include "OfflineCleaner.h"

#include <cerrno>
#include <cstring>

#include "NtfsSecurity.h"
#include "OfflineLog.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/ControlEscape.h"
#include "log/Log.h"
#include "log/LogHex.h"
#include "os/FolderFiles.h"
#include "os/Utf8.h"
#include "paths/ImagePath.h"
#include "paths/PathText.h"
#include "rules/DisarmedName.h"
#include "variants/IMorbaneVariant.h"
#include "variants/RestoreTarget.h"
#include "variants/ScopeGuard.h"
#include "variants/VariantHandlers.h"
#include "report/ReportWords.h"

namespace offline {

using engine::filled;
namespace text = engine::text;

namespace {

constexpr int kMaxRenameAttempts = 9;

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
    // The bare name's extension: a dot in a folder's name says nothing.
    if (!examineDisarmed && isVirusLikeExtension(extensionOf(file.name)))
        return false;
    // The handlers read the descriptor opened at the look, nothing else.
    auto view = std::make_unique<streams::FileView>(file.file.get());
    const size_t found = view->valid() ? firstDetecting(variants_, *view, file.path()) : kNoVariantHandler;
    if (found == kNoVariantHandler)
        return false;
    currentVariant_ = variants_[found].get();
    currentFile_ = std::move(view);
    return true;
}

void OfflineCleaner::processFile(HeldFile file, bool examineDisarmed)
{
    ++figures_.filesExamined;
    if (!isMaliciousFile(file, examineDisarmed))
        return;
    found();
    ++figures_.filesMalicious;
    const std::wstring path = file.path();
    report::EventRecord finding;
    finding.area = report::Area::File;
    finding.path = path;
    finding.variant = currentVariant_->name();
    finding.action = reportword::kCleanFile;
    record(finding);
    if (!options_.clean) {
        note(kLogWarning, filled(text::kFileFound, {path}));
        return;
    }
    const bool ok = cleanOrDisarmFile(file);
    if (ok && hostRestored_)
        note(kLogInfo, filled(text::kFileCleaned, {path}), true);
    else if (ok)
        note(L"", filled(text::kFileDisarmed, {path}), true);
    else if (hostRestored_)
        note(kLogWarning, filled(text::kFileNotCleanedProperly, {path}));
    else
        note(kLogError, text::kFileNeitherCleanedNorDisarmed);
    if (!ok)
        failed();
}

bool OfflineCleaner::cleanOrDisarmFile(HeldFile& file)
{
    bool handled = false;
    bool cleaned = false;
    bool reserved = false;
    hostRestored_ = false;
    const std::wstring path = file.path();
    if (IMorbaneVariant* variant = currentVariant_) {
        currentVariant_ = nullptr;
        SecurityDescriptor descriptor;
        int error = 0;
        const DescriptorRead read = readDescriptor(file.file.get(), descriptor, error);
        HeldTarget target(file.folder.get(), read == DescriptorRead::Read ? &descriptor : nullptr);
        variant->setRestoreTarget(&target);
        ScopeGuard unset([variant] { variant->setRestoreTarget(nullptr); });
        // The verdict's own view, over the same descriptor.
        std::unique_ptr<streams::FileView> held = std::move(currentFile_);
        if (!held)
            held = std::make_unique<streams::FileView>(file.file.get());
        const HeldFileLoan loan(*variant, held.get());
        cleaned = variant->clean(path, &hostRestored_, &reserved, &handled);
        if (!cleaned && !handled)
            hostRestored_ = false;
        if (handled)
            recordRestore(*variant, file, cleaned);
        if (hostRestored_ && cleaned)
            keepDescriptor(path, read, read == DescriptorRead::Read ? target.descriptorError() : error);
        listings_.forget(file.folder.get());
    } else {
        note(kLogError, text::kNoVariantForFile);
    }
    if (!handled) {
        note(kLogInfo, filled(text::kFileNotHandled, {path}));
        return false;
    }
    const bool disarmed = disarmFile(file);
    if (disarmed && hostRestored_ && !cleaned) {
        note(kLogWarning, filled(text::kHostLeftInside, {path, file.path()}));
        return false;
    }
    return disarmed;
}

bool OfflineCleaner::disarmFile(HeldFile& file)
{
    const std::wstring path = file.path();
    if (isVirusLikeExtension(extensionOf(file.name))) {
        note(kLogInfo, filled(text::kFileKeptItsName, {path}));
        return true;
    }
    uint32_t lastError = 0;
    for (int attempt = 0; attempt < kMaxRenameAttempts; ++attempt) {
        // The number goes into the bare name: the new name stays in the
        // held folder whatever dots the folders' names hold.
        const std::wstring newName = disarmedName(file.name, uint32_t(fileio::readTimeStampCounter() & 0xFFFF));
        if (fileio::renameIn(file.folder.get(), file.file.get(), file.name, newName)) {
            file.name = newName;
            recordDisarm(path, file.path(), 0);
            note(kLogInfo, filled(text::kFileRenamed, {path, file.path()}));
            return true;
        }
        lastError = uint32_t(errno);
        // Only a name taken by another file is worth another number.
        if (!fileio::isNameTaken(lastError))
            break;
    }
    recordDisarm(path, std::wstring(), lastError);
    note(kLogError, filled(text::kDisarmFailed, {path, LogHex(static_cast<int64_t>(lastError)).text()}));
    return false;
}

void OfflineCleaner::recordRestore(const IMorbaneVariant& variant, const HeldFile& file, bool cleaned)
{
    report::EventRecord action;
    action.isAction = true;
    action.area = report::Area::File;
    action.path = file.path();
    action.variant = variant.name();
    if (!hostRestored_) {
        ++figures_.filesMalwareOnly;
        return;
    }
    ++figures_.filesInfected;
    ++(cleaned ? figures_.hostsRestored : figures_.hostsNotRestored);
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

void OfflineCleaner::recordDisarm(const std::wstring& path, const std::wstring& newPath, uint32_t error)
{
    report::EventRecord action;
    action.isAction = true;
    action.area = report::Area::File;
    action.path = path;
    action.action = reportword::kDisarm;
    action.result = error == 0 ? reportword::kDone : reportword::kFailed;
    action.disarmedName = newPath;
    if (error != 0)
        action.error = error;
    else
        ++figures_.filesDisarmed;
    record(action);
}

} // namespace offline
