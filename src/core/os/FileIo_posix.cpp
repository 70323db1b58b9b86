// POSIX side of the file layer. Paths arrive wide and are converted to UTF-8.
// Windows semantics are kept where callers rely on them: directories cannot
// be opened as files, and a read-only file (no write permission bits, the
// POSIX form of the read-only attribute) refuses writing, truncation and
// deletion even for a privileged user.

#include "os/FileIo.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/PosixDescriptor.h"
#include "os/Utf8.h"

namespace fileio {

namespace {

// The write bits of owner, group and others together; a file with none of them counts as
// read-only, whoever the caller is, so even root is refused writes, truncation and deletion below.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

FileHandle toHandle(int fd)
{
    return handleOfDescriptor(fd);
}
int toFd(FileHandle handle)
{
    return descriptorOf(handle);
}

// Null or empty paths fail with ENOENT and paths wideToUtf8 rejects (an unpaired surrogate, a
// value past U+10FFFF) with EINVAL, so lastError has a number to report.
bool nativePath(const wchar_t* path, std::string& out)
{
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    if (!wideToUtf8(path, out)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool isReadOnly(const struct stat& st)
{
    return (st.st_mode & kWriteBits) == 0;
}

} // namespace

FileHandle openFile(const wchar_t* path, int32_t mode)
{
    std::string name;
    if (!nativePath(path, name))
        return nullptr;

    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    int flags = O_CLOEXEC;
    switch (mode) {
    case ModeCreateAlways: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case ModeOpenReadOnly: flags |= O_RDONLY; break;
    case ModeCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    default: flags |= O_RDWR; break;
    }

    // Checked before open so that a refused truncation never happens.
    struct stat st;
    // A missing file makes stat fail and is left to open. Create-new needs no check because O_EXCL
    // refuses any existing name. Read-only opening is checked for a directory after open instead.
    if (mode != ModeOpenReadOnly && mode != ModeCreateNew && ::stat(name.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        if (isReadOnly(st)) {
            errno = EACCES;
            return nullptr;
        }
    }

    // A file only read keeps its access time where the system allows it
    // (the flag is refused, EPERM, for another user's file when not root).
    const int noAtime = mode == ModeOpenReadOnly ? O_NOATIME : 0;
    int fd;
    do {
        fd = ::open(name.c_str(), flags | noAtime, 0666);
    } while (fd < 0 && errno == EINTR);
    // The single retry without O_NOATIME covers another user's file opened by a non-root caller.
    if (fd < 0 && noAtime && errno == EPERM)
        fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0)
        return nullptr;
    // open accepts a directory for reading, so it is closed and refused here as on Windows; a
    // failed fstat is reported as EISDIR too.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    return toHandle(fd);
}

void closeFile(FileHandle handle)
{
    if (handle)
        ::close(toFd(handle));
}

// done is zeroed first so a failure reports no bytes; an interrupted read is retried, and a
// successful read may return fewer than len bytes.
bool readFile(FileHandle handle, void* buf, uint32_t len, uint32_t* done)
{
    if (done)
        *done = 0;
    if (!handle) {
        errno = EBADF;
        return false;
    }
    ssize_t n;
    do {
        n = ::read(toFd(handle), buf, len);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    if (done)
        *done = uint32_t(n);
    return true;
}

// pread leaves the descriptor's offset alone. An offset above INT64_MAX would turn negative as
// off_t, so it fails with EINVAL first.
bool readFileAt(FileHandle handle, void* buf, uint32_t len, uint64_t offset, uint32_t* done)
{
    if (done)
        *done = 0;
    if (!handle || offset > uint64_t(INT64_MAX)) {
        errno = !handle ? EBADF : EINVAL;
        return false;
    }
    ssize_t n;
    do {
        n = ::pread(toFd(handle), buf, len, off_t(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    if (done)
        *done = uint32_t(n);
    return true;
}

// On an error done holds the bytes already written; a write of zero ends the loop as a success
// with a short count.
bool writeFile(FileHandle handle, const void* buf, uint32_t len, uint32_t* done)
{
    if (done)
        *done = 0;
    if (!handle) {
        errno = EBADF;
        return false;
    }
    // A regular file takes the whole block unless the disk is full; keep
    // going after a partial write as WriteFile does.
    const char* p = static_cast<const char*>(buf);
    uint32_t total = 0;
    while (total < len) {
        ssize_t n = ::write(toFd(handle), p + total, len - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (done)
                *done = total;
            return false;
        }
        if (n == 0)
            break;
        total += uint32_t(n);
    }
    if (done)
        *done = total;
    return true;
}

// Any method other than the three maps to EINVAL; lseek's -1 becomes kInvalidPosition.
uint64_t setFilePointer(FileHandle handle, int64_t offset, int32_t method)
{
    if (!handle) {
        errno = EBADF;
        return kInvalidPosition;
    }
    int whence;
    switch (method) {
    case MoveBegin: whence = SEEK_SET; break;
    case MoveCurrent: whence = SEEK_CUR; break;
    case MoveEnd: whence = SEEK_END; break;
    default: errno = EINVAL; return kInvalidPosition;
    }
    off_t pos = ::lseek(toFd(handle), off_t(offset), whence);
    if (pos < 0)
        return kInvalidPosition;
    return uint64_t(pos);
}

bool setEndOfFile(FileHandle handle)
{
    if (!handle) {
        errno = EBADF;
        return false;
    }
    // The current position is where the file is cut or extended.
    off_t pos = ::lseek(toFd(handle), 0, SEEK_CUR);
    return pos >= 0 && ::ftruncate(toFd(handle), pos) == 0;
}

uint64_t fileSize(FileHandle handle)
{
    struct stat st;
    if (!handle || ::fstat(toFd(handle), &st) != 0)
        return kInvalidPosition;
    return uint64_t(st.st_size);
}

// lstat judges a symbolic link itself: a link is removed even when its target is read-only, while
// a read-only regular file is refused with EACCES.
bool deleteFile(const wchar_t* path)
{
    std::string name;
    if (!nativePath(path, name))
        return false;
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISLNK(st.st_mode) && isReadOnly(st)) {
        errno = EACCES;
        return false;
    }
    return ::unlink(name.c_str()) == 0;
}

bool renameFile(const wchar_t* from, const wchar_t* to, bool replaceExisting)
{
    std::string source, target;
    if (!nativePath(from, source) || !nativePath(to, target))
        return false;
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0)
        return false;
    // An existing target stops the call with EEXIST unless replacing; with replacing, a directory
    // or read-only target is still refused.
    if (::lstat(target.c_str(), &st) == 0) {
        if (!replaceExisting) {
            errno = EEXIST;
            return false;
        }
        // A directory or a read-only file is never replaced.
        if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && isReadOnly(st))) {
            errno = EACCES;
            return false;
        }
        return ::rename(source.c_str(), target.c_str()) == 0;
    }
    if (replaceExisting)
        return ::rename(source.c_str(), target.c_str()) == 0;
#ifdef RENAME_NOREPLACE
    // RENAME_NOREPLACE makes the no-replace rename atomic; EINVAL or ENOSYS mean the kernel or
    // file system lacks it, and the plain rename after the earlier check is used instead.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // Without an atomic no-replace rename the target was checked above.
    return ::rename(source.c_str(), target.c_str()) == 0;
}

// Only the directory and read-only bits have a source; with neither the result is AttrNormal, as
// on Windows. A 0644 file gives 0x80, a 0555 directory 0x11.
uint32_t getFileAttributes(const wchar_t* path)
{
    std::string name;
    if (!nativePath(path, name))
        return kInvalidAttributes;
    struct stat st;
    if (::stat(name.c_str(), &st) != 0)
        return kInvalidAttributes;
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= AttrDirectory;
    if (isReadOnly(st))
        attributes |= AttrReadOnly;
    return attributes ? attributes : uint32_t(AttrNormal);
}

bool setFileAttributes(const wchar_t* path, uint32_t attributes)
{
    std::string name;
    if (!nativePath(path, name))
        return false;
    struct stat st;
    if (::stat(name.c_str(), &st) != 0)
        return false;
    // Only the read-only bit has a POSIX form.
    mode_t mode = st.st_mode & 07777;
    if (attributes & AttrReadOnly)
        mode &= ~kWriteBits;
    else if (isReadOnly(st))
        mode |= S_IWUSR;
    // chmod runs only when the mode changes. Clearing read-only adds just the owner's write bit:
    // 0444 becomes 0644, and AttrReadOnly on 0644 gives 0444.
    return mode == (st.st_mode & 07777) || ::chmod(name.c_str(), mode) == 0;
}

bool slashIsThePathSeparator()
{
    return true;
}

std::wstring tempDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; the slash appended next lets callers add a name
    // directly.
    std::string path = dir && *dir ? dir : "/tmp";
    if (path.back() != '/')
        path += '/';
    return utf8ToWide(path);
}

uint32_t lastError()
{
    // errno as left by the failed system call or set by this layer's own checks.
    return uint32_t(errno);
}

} // namespace fileio
