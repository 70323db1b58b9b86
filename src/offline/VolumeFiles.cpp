#include "VolumeFiles.h"

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/PosixDescriptor.h"
#include "os/Utf8.h"

namespace offline {

namespace {

using fileio::descriptorOf;
using fileio::handleOfDescriptor;

bool bareName(const std::wstring& name, std::string& out)
{
    return !name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos &&
           name.find(L'\0') == std::wstring::npos && fileio::wideToUtf8(name.c_str(), out);
}

bool sameNoCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && std::towupper(std::wint_t(a[i])) != std::towupper(std::wint_t(b[i])))
            return false;
    return true;
}

// Closes a directory stream made from a descriptor of its own.
struct DirStream {
    DIR* dir = nullptr;
    explicit DirStream(fileio::FileHandle folder)
    {
        const int fd = folder ? ::openat(descriptorOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (fd >= 0 && !(dir = ::fdopendir(fd)))
            ::close(fd);
    }
    ~DirStream()
    {
        if (dir)
            ::closedir(dir);
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
};

std::wstring joined(const std::wstring& folder, const std::wstring& name)
{
    return folder.empty() || folder.back() == L'/' ? folder + name : folder + L"/" + name;
}

} // namespace

std::optional<std::wstring> entryNamed(fileio::FileHandle folder, const std::wstring& name)
{
    std::string bare;
    struct stat st;
    if (!folder || !bareName(name, bare))
        return std::nullopt;
    if (::fstatat(descriptorOf(folder), bare.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return name;
    for (const std::wstring& entry : listFolder(folder))
        if (sameNoCase(entry, name))
            return entry;
    return std::nullopt;
}

EntryKind kindOf(fileio::FileHandle folder, const std::wstring& name)
{
    std::string bare;
    struct stat st;
    if (!folder || !bareName(name, bare) ||
        ::fstatat(descriptorOf(folder), bare.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::Missing;
    if (S_ISLNK(st.st_mode))
        return EntryKind::Link;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Folder;
    return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

HeldFolder openSubfolder(const HeldFolder& parent, const std::wstring& name)
{
    HeldFolder result;
    std::string bare;
    if (!parent.folder || !bareName(name, bare))
        return result;
    const int fd =
        ::openat(descriptorOf(parent.folder.get()), bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    result.folder.reset(handleOfDescriptor(fd));
    result.path = joined(parent.path, name);
    return result;
}

HeldFolder duplicate(const HeldFolder& folder)
{
    HeldFolder copy;
    if (folder.folder)
        copy.folder.reset(handleOfDescriptor(::fcntl(descriptorOf(folder.folder.get()), F_DUPFD_CLOEXEC, 0)));
    copy.path = folder.path;
    return copy;
}

std::optional<HeldFolder> openFolderPath(const HeldFolder& start, const std::vector<std::wstring>& names)
{
    HeldFolder current = duplicate(start);
    for (const std::wstring& name : names) {
        const std::optional<std::wstring> entry = entryNamed(current.folder.get(), name);
        if (!entry)
            return std::nullopt;
        HeldFolder next = openSubfolder(current, *entry);
        if (!next.folder)
            return std::nullopt;
        current = std::move(next);
    }
    if (!current.folder)
        return std::nullopt;
    return current;
}

std::optional<HeldFile> openFilePath(const HeldFolder& start, const std::vector<std::wstring>& names)
{
    if (names.empty())
        return std::nullopt;
    std::optional<HeldFolder> folder = openFolderPath(start, std::vector<std::wstring>(names.begin(), names.end() - 1));
    if (!folder)
        return std::nullopt;
    const std::optional<std::wstring> entry = entryNamed(folder->folder.get(), names.back());
    std::string bare;
    struct stat before, opened;
    const int folderFd = descriptorOf(folder->folder.get());
    // Only a regular file is opened at all: a device or a pipe never is.
    if (!entry || !bareName(*entry, bare) || ::fstatat(folderFd, bare.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(before.st_mode))
        return std::nullopt;
    fileio::UniqueFile file(
        handleOfDescriptor(::openat(folderFd, bare.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
    if (!file || ::fstat(descriptorOf(file.get()), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_ino != before.st_ino || opened.st_dev != before.st_dev)
        return std::nullopt;
    HeldFile held;
    held.folder = std::move(folder->folder);
    held.file = std::move(file);
    held.folderPath = folder->path;
    held.name = *entry;
    return held;
}

std::vector<std::wstring> listFolder(fileio::FileHandle folder)
{
    std::vector<std::wstring> names;
    DirStream stream(folder);
    if (!stream.dir)
        return names;
    while (const dirent* entry = ::readdir(stream.dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(fileio::utf8ToWide(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t deviceOf(fileio::FileHandle handle)
{
    struct stat st;
    return handle && ::fstat(descriptorOf(handle), &st) == 0 ? uint64_t(st.st_dev) : ~uint64_t(0);
}

std::wstring descriptorPath(fileio::FileHandle file)
{
    return L"/proc/self/fd/" + std::to_wstring(descriptorOf(file));
}

} // namespace offline
