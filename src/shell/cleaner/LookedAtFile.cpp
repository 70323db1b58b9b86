#include "cleaner/LookedAtFile.h"

#include "paths/PathText.h"
#include "platform/NtFileApi_win.h"
#include "os/ExtendedPath.h"
#include "platform/ReopenFile.h"
#include "os/NtStatus_win.h"

namespace {

constexpr ACCESS_MASK kLookAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// "C:\x\" names the folder's content for some calls; "C:\" stays the root.
std::wstring folderOf(const std::wstring& path)
{
    std::wstring folder = directoryOf(path);
    if (folder == path)
        return L".";
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

// The last name of a given path as the system reads it: trailing dots and
// blanks dropped ("file." is "file").
std::wstring givenNameOf(const std::wstring& path)
{
    std::wstring name = lastComponentOf(path);
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    return name;
}

// The folder at path, as the system opens a path it is given.
UniqueKernelHandle openFolderByPath(const std::wstring& path)
{
    const HANDLE handle = CreateFileW(extendedPath(path).c_str(), ntfile::kFolderAccess, ntfile::kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return UniqueKernelHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Which file the handle, opened in a folder on `volume`, is: its number
// from the file system, the volume as given. Without a volume, both are
// read of the file (under Wine the slower call: it asks for the serial).
bool identityIn(HANDLE file, const std::optional<uint64_t>& volume, fileio::FileIdentity& identity)
{
    if (!volume)
        return fileio::identityOf(file, identity);
    uint64_t index = 0;
    if (!ntfile::fileIndexOf(file, index))
        return false;
    identity.volume = *volume;
    identity.index = index;
    return true;
}

bool sameFile(const UniqueKernelHandle& handle, const std::optional<uint64_t>& volume,
              const fileio::FileIdentity& expected)
{
    fileio::FileIdentity identity;
    return handle && identityIn(handle.get(), volume, identity) && identity == expected;
}

} // namespace

LookedAtFile::LookedAtFile(const std::wstring& path)
    : path_(path), name_(givenNameOf(path)), folderPath_(folderOf(withBackslashes(path)))
{
    // Resolved as the system resolves the whole path: a folder "dir." on
    // the way keeps its dot.
    splitExtendedPath(path, folderPath_, name_);
    ownedFolder_ = openFolderByPath(folderPath_);
    if (!ownedFolder_ || !fileio::identityOf(ownedFolder_.get(), folderIdentity_)) {
        error_ = GetLastError();
        ownedFolder_.reset();
        return;
    }
    folder_ = ownedFolder_.get();
    volume_ = folderIdentity_.volume;
    openFile(0);
    // Wine opens the target of a link even when told not to follow it; its
    // listing by name still tells.
    if (look_ == Look::Held && fileio::isLinkByName(path_))
        look_ = Look::Link;
}

LookedAtFile::LookedAtFile(const DirEntry& listed)
    : path_(listed.path), name_(listed.name), folder_(listed.folder), volume_(listed.volume)
{
    if (!folder_) {
        error_ = ERROR_INVALID_HANDLE;
        return;
    }
    openFile(listed.fileId);
}

void LookedAtFile::openFile(uint64_t listedId)
{
    NTSTATUS status = 0;
    // Opened to be read as well where that is allowed: its data then comes
    // through this very open, not through one made again later.
    file_ = ntfile::openRelative(folder_, name_, kLookAccess | FILE_READ_DATA, FILE_NON_DIRECTORY_FILE, status);
    readable_ = static_cast<bool>(file_);
    if (!file_)
        file_ = ntfile::openRelative(folder_, name_, kLookAccess, FILE_NON_DIRECTORY_FILE, status);
    if (!file_ || !identityIn(file_.get(), volume_, fileIdentity_)) {
        error_ = file_ ? GetLastError() : ntfile::win32Error(status);
        file_.reset();
        return;
    }
    // A link, or another file than the listing showed (a link that Wine
    // followed, or a swap since the listing).
    if (ntfile::isLinkHandle(file_.get()) || (listedId != 0 && fileIdentity_.index != listedId)) {
        look_ = Look::Link;
        return;
    }
    look_ = Look::Held;
}

bool LookedAtFile::unchanged() const
{
    if (look_ != Look::Held)
        return false;
    NTSTATUS status = 0;
    if (!sameFile(ntfile::openRelative(folder_, name_, kLookAccess, FILE_NON_DIRECTORY_FILE, status), volume_,
                  fileIdentity_))
        return false;
    // A folder opened by its path again may lie anywhere: read whole.
    return folderPath_.empty() || sameFile(openFolderByPath(folderPath_), std::nullopt, folderIdentity_);
}

bool LookedAtFile::nameExists() const
{
    NTSTATUS status = 0;
    if (ntfile::openRelative(folder_, name_, kLookAccess, 0, status))
        return true;
    // Only "no such name" says it is gone; a refusal means something is there.
    return status != kStatusObjectNameNotFound && status != kStatusObjectPathNotFound;
}

UniqueKernelHandle LookedAtFile::reopen(DWORD access) const
{
    if (!file_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return UniqueKernelHandle();
    }
    return reopenFile(file_.get(), access, ntfile::kShareAll);
}

streams::FileView* LookedAtFile::contents()
{
    if (!contentsTried_) {
        contentsTried_ = true;
        if (!readable_)
            reading_ = reopen(FILE_READ_DATA);
        const HANDLE readable = readable_ ? file_.get() : reading_.get();
        if (readable) {
            contents_ = std::make_unique<streams::FileView>(static_cast<fileio::FileHandle>(readable));
            if (!contents_->valid())
                contents_.reset();
        }
    }
    return contents_.get();
}
