#include "cleaner/LookedAtFile.h"

#include "paths/PathText.h"
#include "os/ExtendedPath.h"
#include "platform/ReopenFile.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens path to read its attributes only, without following a link in its
// last component.
UniqueKernelHandle openToLook(const std::wstring& path, DWORD flags)
{
    const HANDLE handle = CreateFileW(extendedPath(path).c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                      nullptr, OPEN_EXISTING, flags, nullptr);
    return UniqueKernelHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// "C:\x\" names the folder's content for some calls; "C:\" stays the root.
std::wstring folderOf(const std::wstring& path)
{
    std::wstring folder = directoryOf(path);
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

bool isLink(HANDLE handle, const std::wstring& path)
{
    BY_HANDLE_FILE_INFORMATION information;
    return (GetFileInformationByHandle(handle, &information) &&
            (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) ||
           fileio::isLinkByName(path);
}

bool sameFile(const UniqueKernelHandle& handle, const fileio::FileIdentity& expected)
{
    fileio::FileIdentity identity;
    return handle && fileio::identityOf(handle.get(), identity) && identity == expected;
}

} // namespace

LookedAtFile::LookedAtFile(const std::wstring& path, bool followFolderLink)
    : path_(path), folderPath_(folderOf(path)), followFolderLink_(followFolderLink)
{
    file_ = openToLook(path_, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!file_ || !fileio::identityOf(file_.get(), fileIdentity_)) {
        error_ = GetLastError();
        return;
    }
    if (isLink(file_.get(), path_)) {
        look_ = Look::Link;
        return;
    }
    const fileio::FolderLink link = followFolderLink ? fileio::FolderLink::Follow : fileio::FolderLink::Refuse;
    folder_.reset(static_cast<HANDLE>(fileio::openFolder(folderPath_, link)));
    if (!folder_ || !fileio::identityOf(folder_.get(), folderIdentity_)) {
        error_ = GetLastError();
        // Told apart from a folder that cannot be opened at all.
        const UniqueKernelHandle plain =
            openToLook(folderPath_, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
        if (plain && isLink(plain.get(), folderPath_))
            look_ = Look::Link;
        return;
    }
    look_ = Look::Held;
}

bool LookedAtFile::unchanged() const
{
    if (look_ != Look::Held)
        return false;
    const DWORD folderFlags = FILE_FLAG_BACKUP_SEMANTICS | (followFolderLink_ ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return sameFile(openToLook(path_, FILE_FLAG_OPEN_REPARSE_POINT), fileIdentity_) &&
           sameFile(openToLook(folderPath_, folderFlags), folderIdentity_);
}

UniqueKernelHandle LookedAtFile::reopen(DWORD access) const
{
    if (!file_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return UniqueKernelHandle();
    }
    return reopenFile(file_.get(), access, kShareAll);
}

streams::FileView* LookedAtFile::contents()
{
    if (!contentsTried_) {
        contentsTried_ = true;
        reading_ = reopen(FILE_READ_DATA);
        if (reading_) {
            contents_ = std::make_unique<streams::FileView>(static_cast<fileio::FileHandle>(reading_.get()));
            if (!contents_->valid())
                contents_.reset();
        }
    }
    return contents_.get();
}
