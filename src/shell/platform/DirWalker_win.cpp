#include "platform/DirWalker_win.h"
#include "log/Log.h"
#include "log/ControlEscape.h"
#include "log/LogHex.h"
#include "os/ExtendedPath.h"
#include "os/FileTests.h"
#include "os/FolderFiles.h"
#include "platform/NtFileApi_win.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// One listing call's worth of entries: a name is at most 255 characters.
constexpr std::size_t kListingBuffer = 16 * 1024;

int64_t handleValue(HANDLE handle)
{
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(handle));
}

// "C:" alone is the current directory of drive C; its root is meant.
std::wstring folderPathToOpen(const std::wstring& path)
{
    if (path.empty())
        return L".";
    if (path.size() == 2 && path[1] == L':')
        return path + L"\\";
    return path;
}

// Opened by its path as the system opens a path it is given; a link as its
// last name is followed when followLink (a scan root), else opened itself.
UniqueKernelHandle openRootFolder(const std::wstring& path, bool followLink)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle = CreateFileW(extendedPath(folderPathToOpen(path)).c_str(), ntfile::kFolderAccess,
                                      ntfile::kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    return UniqueKernelHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// A name given in a path loses its trailing dots and blanks, as the system
// drops them ("file." is "file"); a listed name never does.
std::wstring givenName(std::wstring name)
{
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    return name;
}

// The fields of one listed entry, whichever class listed it.
template <class Information>
bool readEntry(const unsigned char* at, std::size_t room, std::wstring& name, uint32_t& attributes, uint32_t& tag)
{
    const auto* information = reinterpret_cast<const Information*>(at);
    const std::size_t nameOffset = offsetof(Information, FileName);
    if (room < nameOffset || information->FileNameLength > room - nameOffset || information->FileNameLength == 0)
        return false;
    name.assign(information->FileName, information->FileNameLength / sizeof(wchar_t));
    attributes = information->FileAttributes;
    // For a reparse point the listing gives its tag in place of the EA size.
    tag = information->EaSize;
    return true;
}

} // namespace

int DirWalker::setRoot(const std::wstring& path, bool followLink)
{
    subfolder_ = false;
    followLink_ = followLink;
    if (path.empty())
        return 1;
    root_ = path;
    if (root_.size() >= 2 && root_.compare(root_.size() - 2, 2, L"\\*") == 0)
        root_.resize(root_.size() - 2);
    while (!root_.empty() && root_.back() == L'\\')
        root_.pop_back();
    return root_.empty() ? 1 : 0;
}

int DirWalker::setSubfolder(const DirEntry& entry)
{
    if (!entry.folder || entry.name.empty())
        return 1;
    root_ = entry.path;
    entry_ = entry;
    subfolder_ = true;
    return 0;
}

DirWalkerIterator DirWalker::begin() const
{
    return subfolder_ ? beginSubfolder() : beginRoot();
}

DirWalkerIterator DirWalker::beginRoot() const
{
    DirWalkerIterator::Search search;
    if (isExistingDirectory(root_) && root_.find(L'*') == std::wstring::npos) {
        search.directory = root_;
        search.prefixed = true;
    } else {
        // A file or a wild-card pattern: the names of its folder that match.
        const auto backslash = root_.rfind(L'\\');
        search.directory = backslash == std::wstring::npos ? std::wstring() : root_.substr(0, backslash);
        search.prefixed = backslash != std::wstring::npos;
        search.mask = givenName(backslash == std::wstring::npos ? root_ : root_.substr(backslash + 1));
    }
    const bool wholeFolder = search.mask.empty();
    // A file's folder as the system resolves the file's whole path (a
    // folder "dir." on the way keeps its dot).
    std::wstring folder = search.directory;
    std::wstring name;
    if (!wholeFolder && search.prefixed && root_.find(L'*') == std::wstring::npos &&
        splitExtendedPath(root_, folder, name))
        search.mask = name;
    if (search.prefixed || !search.mask.empty())
        search.folder = openRootFolder(folder, followLink_ || !wholeFolder);
    // Wine opens the target of a link whatever it is told; its attributes
    // by name still tell.
    if (search.folder && wholeFolder && !followLink_ &&
        (ntfile::isLinkHandle(search.folder.get()) || fileio::isLinkByName(search.directory))) {
        search.folder.reset();
        search.linkRefused = true;
    }
    // The one call that asks for the volume: every entry and subfolder
    // reached from here without following a link lies on it.
    if (search.folder)
        search.identified = fileio::identityOf(search.folder.get(), search.identity);
    if (search.folder && (search.mask.size() > 0 || search.prefixed))
        search.listed = DirWalkerIterator::next(search, true);
    DirWalkerIterator it;
    it.searches_.push_back(std::move(search));
    return it;
}

DirWalkerIterator DirWalker::beginSubfolder() const
{
    DirWalkerIterator::Search search;
    search.directory = root_;
    search.prefixed = true;
    search.attributesKnown = true;
    search.attributes = entry_.attributes;
    NTSTATUS status = 0;
    search.folder = ntfile::openRelative(entry_.folder, entry_.name, ntfile::kFolderAccess,
                                         FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, status);
    if (search.folder) {
        // Swapped since it was listed: a link now (Windows opens the link
        // itself and says so), or another folder (Wine follows a link
        // whatever it is told; the number tells).
        uint64_t index = 0;
        const bool numbered = ntfile::fileIndexOf(search.folder.get(), index);
        const bool other = entry_.fileId != 0 && (!numbered || index != entry_.fileId);
        if (ntfile::isLinkHandle(search.folder.get()) || other) {
            search.folder.reset();
            search.linkRefused = true;
        } else if (numbered && entry_.volume) {
            // Opened in its parent without following a link: on its volume.
            search.identity = {*entry_.volume, index};
            search.identified = true;
        } else {
            search.identified = fileio::identityOf(search.folder.get(), search.identity);
        }
    }
    if (search.folder)
        search.listed = DirWalkerIterator::next(search, true);
    DirWalkerIterator it;
    it.searches_.push_back(std::move(search));
    return it;
}

// Fills the buffer with the next entries of the listing (the first when
// restart); false at the end or on failure.
bool DirWalkerIterator::fill(Search& search, bool restart)
{
    search.buffer.assign(kListingBuffer, 0);
    UNICODE_STRING mask;
    mask.Buffer = const_cast<PWSTR>(search.mask.c_str());
    mask.Length = static_cast<USHORT>(search.mask.size() * sizeof(wchar_t));
    mask.MaximumLength = mask.Length;
    for (;;) {
        IO_STATUS_BLOCK io{};
        const ULONG information =
            search.withIds ? ntfile::kFileIdBothDirectoryInformation : ntfile::kFileBothDirectoryInformation;
        const NTSTATUS status = NtQueryDirectoryFile(
            search.folder.get(), nullptr, nullptr, nullptr, &io, search.buffer.data(),
            static_cast<ULONG>(search.buffer.size()), static_cast<FILE_INFORMATION_CLASS>(information), FALSE,
            restart && !search.mask.empty() ? &mask : nullptr, restart ? TRUE : FALSE);
        // Windows 2000 lists without the files' numbers.
        if (search.withIds && (status == kStatusInvalidInfoClass || status == kStatusInvalidParameter ||
                               status == kStatusNotImplemented)) {
            search.withIds = false;
            continue;
        }
        if (!NT_SUCCESS(status) || io.Information == 0)
            return false;
        search.buffer.resize(std::min<std::size_t>(io.Information, search.buffer.size()));
        search.offset = 0;
        return true;
    }
}

bool DirWalkerIterator::next(Search& search, bool restart)
{
    if (!search.folder)
        return false;
    bool advanced = false;
    if (!restart && search.listed) {
        const auto* entry = reinterpret_cast<const FILE_BOTH_DIR_INFORMATION*>(search.buffer.data() + search.offset);
        const std::size_t step = entry->NextEntryOffset;
        if (step != 0 && step < search.buffer.size() - search.offset) {
            search.offset += step;
            advanced = true;
        }
    }
    if (!advanced && !fill(search, restart))
        return false;
    const unsigned char* at = search.buffer.data() + search.offset;
    const std::size_t room = search.buffer.size() - search.offset;
    bool read = false;
    search.fileId = 0;
    if (search.withIds) {
        read =
            readEntry<FILE_ID_BOTH_DIR_INFORMATION>(at, room, search.name, search.entryAttributes, search.reparseTag);
        if (read)
            search.fileId =
                static_cast<uint64_t>(reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(at)->FileId.QuadPart);
    } else {
        read = readEntry<FILE_BOTH_DIR_INFORMATION>(at, room, search.name, search.entryAttributes, search.reparseTag);
    }
    search.listed = read;
    return read;
}

bool DirWalkerIterator::identity(fileio::FileIdentity& identity) const
{
    if (searches_.empty() || !searches_.back().folder || !searches_.back().identified)
        return false;
    identity = searches_.back().identity;
    return true;
}

DirWalkerIterator& DirWalkerIterator::operator=(DirWalkerIterator&& other) noexcept
{
    if (this != &other) {
        closeAll();
        searches_ = std::move(other.searches_);
        other.searches_.clear();
    }
    return *this;
}

DirWalkerIterator::~DirWalkerIterator()
{
    closeAll();
}

void DirWalkerIterator::closeAll() noexcept
{
    while (!searches_.empty()) {
        Search& search = searches_.back();
        // A destructor must not throw, also not while an exception from a
        // failed log write unwinds the walk: the listing is closed regardless.
        try {
            logRecord(kLogInfo) << L"DirWalkerIterator::cleanup('" << escapeControlCharacters(search.directory)
                                << L"', '" << escapeControlCharacters(search.name) << L"', "
                                << LogHex(handleValue(search.folder.get())) << L")\r\n";
        } catch (const LoggerException&) {
        }
        searches_.pop_back();
    }
}

bool DirWalkerIterator::operator==(const DirWalkerIterator& other) const
{
    if (searches_.empty() || other.searches_.empty())
        return searches_.empty() == other.searches_.empty();
    const Search& mine = searches_.back();
    const Search& theirs = other.searches_.back();
    return mine.directory == theirs.directory && mine.name == theirs.name;
}

DirEntry DirWalkerIterator::operator*() const
{
    DirEntry entry;
    if (searches_.empty())
        return entry;
    const Search& search = searches_.back();
    if (search.listed) {
        entry.name = search.name;
        entry.path = search.prefixed ? search.directory + L"\\" + search.name : search.name;
        entry.attributes = search.entryAttributes;
        entry.isDirectory = (search.entryAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.valid = true;
        entry.isLink = ntfile::isLinkTag(search.entryAttributes, search.reparseTag);
        entry.folder = search.folder.get();
        entry.fileId = search.fileId;
        if (search.identified)
            entry.volume = search.identity.volume;
        return entry;
    }
    if (search.linkRefused)
        return entry;
    // The listing could not start: look at what its directory is now.
    entry.path = search.directory;
    const DWORD attributes =
        search.attributesKnown ? search.attributes : GetFileAttributesW(extendedPath(search.directory).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return entry;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        logRecord(kLogError) << L"consistency error: " << LogHex(attributes) << L"\r\n";
        return entry;
    }
    entry.valid = true;
    return entry;
}

DirWalkerIterator& DirWalkerIterator::operator++()
{
    if (searches_.empty())
        return *this;
    Search& search = searches_.back();
    if (!search.listed || !next(search, false))
        searches_.pop_back(); // closes the folder
    return *this;
}
