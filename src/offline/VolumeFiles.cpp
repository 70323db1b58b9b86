/*
 * Opens and lists files and folders of a mounted volume relative to held folder descriptors, one
 * name at a time with openat and fstatat, without following symbolic links. openFolderPath walks a
 * list of names from a starting folder, resolving each one with entryNamed, which tries the exact
 * name first and otherwise asks a FolderListings to match it. openFilePath resolves the parent the
 * same way, then opens the last name only if it is a regular file that is still the same inode
 * after opening. listFolder returns valid UTF-8 names sorted and hands back the rest raw, for
 * shownRawName to render with hex escapes.
 */
#include "VolumeFiles.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FolderListings.h"
#include "os/PosixDescriptor.h"
#include "os/Utf8.h"

namespace offline {

namespace {

using fileio::descriptorOf;
using fileio::handleOfDescriptor;

bool bareName(const std::wstring& name, std::string& out)
{
    // Rejects names that would leave the folder or be cut short as a C string: empty, ".", "..",
    // any '/' or any NUL; it also fails when the wide name has no UTF-8 form.
    return !name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos &&
           name.find(L'\0') == std::wstring::npos && fileio::wideToUtf8(name.c_str(), out);
}

// openat without updating the access time where the system allows it: the
// flag is refused (EPERM) for a file of another owner when not root.
int openNoAtime(int folder, const char* name, int flags)
{
    int fd;
    do {
        // An open interrupted by a signal is retried; only EPERM falls back to a plain openat, and
        // any other error returns -1.
        fd = ::openat(folder, name, flags | O_NOATIME);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EPERM)
        fd = ::openat(folder, name, flags);
    return fd;
}

// The name is valid UTF-8: it comes back unchanged from its wide form.
bool isUtf8(const std::string& name)
{
    std::string back;
    // The bytes must survive a round trip from UTF-8 to wide and back unchanged; a lossy
    // conversion of an invalid byte makes them differ.
    return fileio::wideToUtf8(fileio::utf8ToWide(name).c_str(), back) && back == name;
}

// The length of the valid UTF-8 sequence at text[i], 0 when there is none.
std::size_t sequenceAt(const std::string& text, std::size_t i)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4,
    // while a continuation byte or 0xF8 and above gives 0; for 0xC3, 0xC3 >> 5 is 6, so the length
    // is 2.
    const std::size_t length = lead < 0x80       ? 1 :
                               (lead >> 5) == 6  ? 2 :
                               (lead >> 4) == 14 ? 3 :
                               (lead >> 3) == 30 ? 4 :
                                                   0;
    // The sequence must fit within the text and pass the round trip, so a truncated or otherwise
    // invalid form yields 0.
    return length && i + length <= text.size() && isUtf8(text.substr(i, length)) ? length : 0;
}

// Closes a directory stream made from a descriptor of its own.
struct DirStream {
    DIR* dir = nullptr;
    explicit DirStream(fileio::FileHandle folder)
    {
        // The folder is reopened as "." so that fdopendir owns a descriptor of its own and
        // closedir leaves the caller's handle open.
        const int fd = folder ? openNoAtime(descriptorOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        // If fdopendir fails, the new descriptor is closed here, since no DIR owns it yet.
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
    // Avoids a doubled slash: "/" and "a" give "/a", "x" and "a" give "x/a", and an empty folder
    // gives the bare name.
    return folder.empty() || folder.back() == L'/' ? folder + name : folder + L"/" + name;
}

} // namespace

std::optional<std::wstring> entryNamed(fileio::FileHandle folder, const std::wstring& name, FolderListings* listings)
{
    std::string bare;
    struct stat st;
    if (!folder || !bareName(name, bare))
        return std::nullopt;
    // An exact name that exists, of any kind including a link, is returned unchanged; a listing is
    // consulted only when it does not.
    if (::fstatat(descriptorOf(folder), bare.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return name;
    if (listings)
        return listings->match(folder, name);
    // Without shared listings, a listing is made for this one lookup and then dropped.
    FolderListings once;
    return once.match(folder, name);
}

EntryKind kindOf(fileio::FileHandle folder, const std::wstring& name)
{
    std::string bare;
    struct stat st;
    if (!folder || !bareName(name, bare) ||
        ::fstatat(descriptorOf(folder), bare.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::Missing;
    // AT_SYMLINK_NOFOLLOW makes a link report as a link, not as what it points to.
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
        openNoAtime(descriptorOf(parent.folder.get()), bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    result.folder.reset(handleOfDescriptor(fd));
    result.path = joined(parent.path, name);
    return result;
}

HeldFolder duplicate(const HeldFolder& folder)
{
    HeldFolder copy;
    // F_DUPFD_CLOEXEC gives an independent descriptor, so stepping on from the copy leaves the
    // start folder open for the caller.
    if (folder.folder)
        copy.folder.reset(handleOfDescriptor(::fcntl(descriptorOf(folder.folder.get()), F_DUPFD_CLOEXEC, 0)));
    copy.path = folder.path;
    return copy;
}

std::optional<HeldFolder> openFolderPath(const HeldFolder& start, const std::vector<std::wstring>& names,
                                         FolderListings* listings)
{
    // With no names, the result is a duplicate of start itself, unless start holds no folder.
    HeldFolder current = duplicate(start);
    for (const std::wstring& name : names) {
        const std::optional<std::wstring> entry = entryNamed(current.folder.get(), name, listings);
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

std::optional<HeldFile> openFilePath(const HeldFolder& start, const std::vector<std::wstring>& names,
                                     FolderListings* listings)
{
    if (names.empty())
        return std::nullopt;
    std::optional<HeldFolder> folder =
        openFolderPath(start, std::vector<std::wstring>(names.begin(), names.end() - 1), listings);
    if (!folder)
        return std::nullopt;
    const std::optional<std::wstring> entry = entryNamed(folder->folder.get(), names.back(), listings);
    std::string bare;
    struct stat before, opened;
    const int folderFd = descriptorOf(folder->folder.get());
    // Only a regular file is opened at all: a device or a pipe never is.
    if (!entry || !bareName(*entry, bare) || ::fstatat(folderFd, bare.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(before.st_mode))
        return std::nullopt;
    // O_NONBLOCK keeps the open from waiting if the entry was swapped for a FIFO after the check
    // above; the fstat below then rejects it.
    fileio::UniqueFile file(
        handleOfDescriptor(openNoAtime(folderFd, bare.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
    // A matching device and inode before and after the open confirm that the opened file is the
    // entry checked above, not one put in its place between the two calls.
    if (!file || ::fstat(descriptorOf(file.get()), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_ino != before.st_ino || opened.st_dev != before.st_dev)
        return std::nullopt;
    HeldFile held;
    // The parent folder's descriptor moves into the result and stays open beside the file.
    held.folder = std::move(folder->folder);
    held.file = std::move(file);
    held.folderPath = folder->path;
    held.name = *entry;
    return held;
}

std::vector<std::wstring> listFolder(fileio::FileHandle folder, std::vector<std::string>* notUtf8)
{
    std::vector<std::wstring> names;
    DirStream stream(folder);
    if (!stream.dir)
        return names;
    while (const dirent* entry = ::readdir(stream.dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (isUtf8(name))
            names.push_back(fileio::utf8ToWide(name));
        else if (notUtf8)
            notUtf8->push_back(name);
    }
    // Sorted, so a walk visits names in the same order whatever order readdir returns them in.
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring shownRawName(const std::string& raw)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::wstring shown;
    for (std::size_t i = 0; i < raw.size();) {
        if (const std::size_t length = sequenceAt(raw, i)) {
            shown += fileio::utf8ToWide(raw.substr(i, length));
            i += length;
            continue;
        }
        // A byte that starts no valid sequence is shown as <0xHH>, so 0xFF becomes <0xFF>, and the
        // scan resumes at the next byte.
        const unsigned char byte = static_cast<unsigned char>(raw[i++]);
        shown += L"<0x";
        shown += wchar_t(kHex[byte >> 4]);
        shown += wchar_t(kHex[byte & 15]);
        shown += L'>';
    }
    return shown;
}

uint64_t deviceOf(fileio::FileHandle handle)
{
    struct stat st;
    // All bits set is returned when the handle is empty or fstat fails.
    return handle && ::fstat(descriptorOf(handle), &st) == 0 ? uint64_t(st.st_dev) : ~uint64_t(0);
}

} // namespace offline
