#include "platform/DirWalker_win.h"
#include "log/Log.h"
#include "log/LogHex.h"
#include "os/FileTests.h"
#include "os/ExtendedPath.h"

#include <cstdint>

namespace {

int64_t handleValue(HANDLE handle)
{
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(handle));
}

// A reparse point whose tag names another place (junctions, mount points,
// symbolic links) or that carries no tag (Wine lists a Unix symbolic link
// so). Other tags (deduplicated or cloud files) hold their data in place.
bool isLink(const WIN32_FIND_DATAW& data)
{
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    constexpr DWORD kNameSurrogate = 0x20000000;
    return data.dwReserved0 == 0 || (data.dwReserved0 & kNameSurrogate) != 0;
}

} // namespace

int DirWalker::setRoot(const std::wstring& path)
{
    if (path.empty())
        return 1;
    root_ = path;
    if (root_.size() >= 2 && root_.compare(root_.size() - 2, 2, L"\\*") == 0)
        root_.resize(root_.size() - 2);
    while (!root_.empty() && root_.back() == L'\\')
        root_.pop_back();
    return root_.empty() ? 1 : 0;
}

DirWalkerIterator DirWalker::begin() const
{
    DirWalkerIterator::Search search{};
    std::wstring pattern;
    if (isExistingDirectory(root_) && root_.find(L'*') == std::wstring::npos) {
        pattern = root_ + L"\\*";
        search.directory = root_;
        search.prefixed = true;
    } else {
        // A file or a wild-card pattern.
        pattern = root_;
        const auto backslash = root_.rfind(L'\\');
        search.directory = backslash == std::wstring::npos ? std::wstring() : root_.substr(0, backslash);
        search.prefixed = backslash != std::wstring::npos;
    }
    search.handle.reset(FindFirstFileW(extendedPath(pattern).c_str(), &search.data));
    if (!search.handle)
        search.data = WIN32_FIND_DATAW{};

    DirWalkerIterator it;
    it.searches_.push_back(std::move(search));
    return it;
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
        // failed log write unwinds the walk: the search is closed regardless.
        try {
            logRecord(kLogInfo) << L"DirWalkerIterator::cleanup('" << search.directory << L"', '"
                                << search.data.cFileName << L"', " << LogHex(handleValue(search.handle.get()))
                                << L")\r\n";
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
    return mine.directory == theirs.directory &&
           std::wstring(mine.data.cFileName) == std::wstring(theirs.data.cFileName);
}

DirEntry DirWalkerIterator::operator*() const
{
    DirEntry entry;
    if (searches_.empty())
        return entry;
    const Search& search = searches_.back();
    if (search.handle) {
        entry.path = search.prefixed ? search.directory + L"\\" + search.data.cFileName : search.data.cFileName;
        entry.isDirectory = (search.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.valid = true;
        entry.isLink = isLink(search.data);
        return entry;
    }
    // The search could not start: look at what its directory path is now.
    entry.path = search.directory;
    const DWORD attributes = GetFileAttributesW(extendedPath(search.directory).c_str());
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
    if (!search.handle || !FindNextFileW(search.handle.get(), &search.data))
        searches_.pop_back(); // closes the search
    return *this;
}
