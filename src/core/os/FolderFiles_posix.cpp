// POSIX side of the folder-bound file actions: openat and friends on the
// held directory descriptor. POSIX cannot rename or remove by descriptor, so
// the name is checked to still be the file made before it is renamed or
// removed.

#include "os/FolderFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/PosixDescriptor.h"
#include "os/Utf8.h"

namespace fileio {

namespace {

FileHandle toHandle(int fd)
{
    return handleOfDescriptor(fd);
}
int toFd(FileHandle handle)
{
    return descriptorOf(handle);
}

// A name of the folder itself: no separator, not "." or "..", not empty.
bool bareName(const std::wstring& name, std::string& out)
{
    if (name.empty() || name == L"." || name == L".." || name.find(L'/') != std::wstring::npos ||
        name.find(L'\0') != std::wstring::npos || !wideToUtf8(name.c_str(), out)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// The entry `name` is the file open as fd.
bool stillNamed(int folder, int fd, const std::string& name)
{
    struct stat entry, open;
    if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(fd, &open) != 0)
        return false;
    if (entry.st_dev != open.st_dev || entry.st_ino != open.st_ino) {
        errno = ENOENT;
        return false;
    }
    return true;
}

} // namespace

bool identityOf(FileHandle handle, FileIdentity& identity)
{
    struct stat st;
    if (!handle || ::fstat(toFd(handle), &st) != 0)
        return false;
    identity.volume = uint64_t(st.st_dev);
    identity.index = uint64_t(st.st_ino);
    return true;
}

FileHandle openFolder(const std::wstring& path, FolderLink link)
{
    std::string name;
    if (path.empty() || !wideToUtf8(path.c_str(), name)) {
        errno = ENOENT;
        return nullptr;
    }
    // A trailing slash would make O_NOFOLLOW follow the link.
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (link == FolderLink::Refuse)
        flags |= O_NOFOLLOW;
    const int fd = ::open(name.c_str(), flags);
    return fd < 0 ? nullptr : toHandle(fd);
}

bool isLinkByName(const std::wstring& path)
{
    std::string name;
    struct stat st;
    if (!wideToUtf8(path.c_str(), name))
        return false;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

FolderEntry entryIn(FileHandle folder, const std::wstring& name)
{
    std::string bare;
    struct stat st;
    if (!folder || !bareName(name, bare) || ::fstatat(toFd(folder), bare.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FolderEntry::None;
    if (S_ISLNK(st.st_mode) && ::fstatat(toFd(folder), bare.c_str(), &st, 0) != 0)
        return FolderEntry::File;
    return S_ISDIR(st.st_mode) ? FolderEntry::Directory : FolderEntry::File;
}

FileHandle createFileIn(FileHandle folder, const std::wstring& name)
{
    std::string bare;
    if (!folder) {
        errno = EBADF;
        return nullptr;
    }
    if (!bareName(name, bare))
        return nullptr;
    int fd;
    do {
        fd = ::openat(toFd(folder), bare.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? nullptr : toHandle(fd);
}

namespace {

// The checks both renames make: handles given, bare names, and `from` still
// the file made.
bool renamable(FileHandle folder, FileHandle file, const std::wstring& from, const std::wstring& to,
               std::string& source, std::string& target)
{
    if (!folder || !file) {
        errno = EBADF;
        return false;
    }
    return bareName(from, source) && bareName(to, target) && stillNamed(toFd(folder), toFd(file), source);
}

bool linkThenUnlink(int folder, int file, const std::string& source, const std::string& target)
{
    // A hard link is refused when the name exists, so nothing is replaced.
    if (::linkat(folder, source.c_str(), folder, target.c_str(), 0) != 0)
        return false;
    if (::unlinkat(folder, source.c_str(), 0) == 0)
        return true;
    // The file still bears its old name: take the new one back, so that the
    // failure leaves one name, and say failure.
    const int error = errno;
    if (stillNamed(folder, file, target))
        ::unlinkat(folder, target.c_str(), 0);
    errno = error;
    return false;
}

} // namespace

bool renameIn(FileHandle folder, FileHandle file, const std::wstring& from, const std::wstring& to)
{
    std::string source, target;
    if (!renamable(folder, file, from, to, source, target))
        return false;
#ifdef RENAME_NOREPLACE
    if (::renameat2(toFd(folder), source.c_str(), toFd(folder), target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    return linkThenUnlink(toFd(folder), toFd(file), source, target);
}

bool renameByLink(FileHandle folder, FileHandle file, const std::wstring& from, const std::wstring& to)
{
    std::string source, target;
    return renamable(folder, file, from, to, source, target) &&
           linkThenUnlink(toFd(folder), toFd(file), source, target);
}

bool removeCreated(FileHandle folder, FileHandle file, const std::wstring& name)
{
    std::string bare;
    if (!folder || !file) {
        errno = EBADF;
        return false;
    }
    return bareName(name, bare) && stillNamed(toFd(folder), toFd(file), bare) &&
           ::unlinkat(toFd(folder), bare.c_str(), 0) == 0;
}

bool flushFile(FileHandle file)
{
    return file && ::fsync(toFd(file)) == 0;
}

bool isNameTaken(uint32_t error)
{
    return error == uint32_t(EEXIST);
}

} // namespace fileio
