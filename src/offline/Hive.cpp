/*
 * Loads a hive by checking its size, base block and any logs beside it, then copying its bytes
 * into a scratch file that hivex opens; a hive found unflushed is opened read only. Every change
 * goes through change(), which tries the hivex call in a forked child before making it in this
 * process, and each refusal keeps its reason in refusal_. A change that completes in the child but
 * fails here sets spoiled_, after which the hive is never committed. commit() writes hivex's
 * output to a new file beside the hive, renames the old file to a backup name, then gives the new
 * file the hive's name.
 */
#include "Hive.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <hivex.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildTrial.h"
#include "HiveBaseBlock.h"
#include "HiveLog.h"
#include "HiveScratch.h"
#include "NtfsSecurity.h"
#include "os/FolderFiles.h"
#include "os/PosixDescriptor.h"
#include "os/Utf8.h"

namespace offline {

namespace {

// Frees what hivex returns with malloc.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// hivex returns its lists and strings from malloc; Owned frees them with std::free when it leaves
// scope.
template <class T> using Owned = std::unique_ptr<T, FreeDeleter>;

// An empty result also stands for a failed conversion; setValues tells the two apart by checking
// whether the wide text was empty.
std::string utf8(const std::wstring& text)
{
    std::string out;
    return fileio::wideToUtf8(text.c_str(), out) ? out : std::string();
}

// values() passes a uint32_t's address where hivex expects a hive_type*, which holds only while
// the two are the same size.
static_assert(sizeof(hive_type) == sizeof(uint32_t), "a value's type is stored as a 32-bit number");

// commit numbers the new file's and the backup's names from 1 up to this bound, and gives up past
// it.
constexpr int kMaxBackupNumber = 9999;
// The logs Windows keeps beside a hive, each named after it.
constexpr const wchar_t* kLogSuffixes[] = {L".LOG", L".LOG1", L".LOG2"};

// O_NOFOLLOW refuses a symbolic link at the path, and with O_CREAT | O_EXCL an existing file is
// refused, so a created copy is always new and open to its owner only.
fileio::UniqueFile openScratch(const std::string& path, int flags)
{
    return fileio::UniqueFile(
        fileio::handleOfDescriptor(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR)));
}

uint64_t sizeOf(fileio::FileHandle file)
{
    struct stat st;
    // All ones stands for a failed fstat; every caller tests for it before using the size.
    return ::fstat(fileio::descriptorOf(file), &st) == 0 ? uint64_t(st.st_size) : ~uint64_t(0);
}

std::wstring errorText(int error)
{
    return fileio::utf8ToWide(std::strerror(error));
}

} // namespace

void HiveCloser::operator()(hive_h* hive) const
{
    if (hive)
        hivex_close(hive);
}

// path_ is read from file_ after the move, which works because file_ is declared before it; when
// load fails, hive_ is reset so opened() is false, and opening_ stays Unreadable unless load set
// TooLarge.
Hive::Hive(HeldFile file, bool writable, uint64_t maxBytes, FolderListings* listings)
    : file_(std::move(file)), path_(file_.path())
{
    if (!load(writable, maxBytes, listings))
        hive_.reset();
}

bool Hive::load(bool writable, uint64_t maxBytes, FolderListings* listings)
{
    const int fd = fileio::descriptorOf(file_.file.get());
    size_ = sizeOf(file_.file.get());
    if (size_ == ~uint64_t(0))
        return false;
    // Checked before a byte is read, so a file claiming a huge size is refused as TooLarge without
    // being touched.
    if (size_ > maxBytes) {
        opening_ = HiveOpening::TooLarge;
        return false;
    }
    uint8_t block[kHiveBaseBlockBytes];
    // A file shorter than the base block, or a short read of it, leaves the hive Unreadable.
    if (size_ < sizeof(block) || ::pread(fd, block, sizeof(block), 0) != ssize_t(sizeof(block)))
        return false;
    const BaseBlockState state = baseBlockState(block, sizeof(block));
    if (!state.signature)
        return false;
    // Either finding fills unflushed_, which later keeps writable_ false and makes setValues and
    // deleteKey refuse.
    if (state.sequencesDiffer)
        unflushed_ = L"its sequence numbers differ (" + std::to_wstring(state.primary) + L" and " +
                     std::to_wstring(state.secondary) + L")";
    else if (state.checksumWrong)
        unflushed_ = L"its base block's checksum is wrong";
    // The logs are judged against the base block's primary sequence number; each finding is
    // appended to unflushed_.
    checkLogs(listings, state.primary);

    // The bytes are read once, here; hivex parses this copy of them.
    HiveScratch scratch;
    if (!scratch.made())
        return false;
    const std::string copy = scratch.file("hive");
    {
        const fileio::UniqueFile out = openScratch(copy, O_RDWR | O_CREAT | O_EXCL);
        // The whole file is copied through the held descriptor, so hivex never opens the hive's
        // own path.
        if (!out || !copyFileBytes(fd, fileio::descriptorOf(out.get()), size_))
            return false;
        // hivex refuses a wrong checksum; the hive is still worth a look.
        if (state.checksumWrong) {
            // Only the copy's base block is rewritten; the hive file keeps its bytes.
            setPlainChecksum(block);
            if (::pwrite(fileio::descriptorOf(out.get()), block, sizeof(block), 0) != ssize_t(sizeof(block)))
                return false;
        }
    }
    // An unflushed hive is opened without HIVEX_OPEN_WRITE even when writing was asked for.
    writable_ = writable && unflushed_.empty();
    // hivex holds what it needs (read into memory, or mapped) once open:
    // the copy is removed with the scratch folder.
    hive_.reset(hivex_open(copy.c_str(), writable_ ? HIVEX_OPEN_WRITE : 0));
    if (!hive_)
        return false;
    opening_ = HiveOpening::Opened;
    return true;
}

void Hive::checkLogs(FolderListings* listings, uint32_t primary)
{
    const fileio::FileHandle folder = file_.folder.get();
    for (const wchar_t* suffix : kLogSuffixes) {
        // A log missing or not openable is skipped; each one pendingLog flags adds a clause to
        // unflushed_, the clauses joined by "; ".
        const std::optional<std::wstring> log = entryNamed(folder, file_.name + suffix, listings);
        const fileio::UniqueFile held = log ? openFileIn(folder, *log) : fileio::UniqueFile();
        if (!held)
            continue;
        const std::wstring why = pendingLog(fileio::descriptorOf(held.get()), sizeOf(held.get()), primary);
        if (!why.empty())
            unflushed_ += (unflushed_.empty() ? L"" : L"; ") + std::wstring(L"the log '") + *log +
                          L"' beside it could still be applied: " + why;
    }
}

HiveNode Hive::root() const
{
    // 0 stands for no node, here and in child and the other lookups.
    return hive_ ? hivex_root(hive_.get()) : 0;
}

HiveNode Hive::child(HiveNode node, const std::wstring& path) const
{
    std::size_t start = 0;
    // Walks one backslash-separated name at a time and stops at 0. An empty name gives 0: for
    // "A\B" it takes A then B, but "A\" ends on the empty name after the backslash and returns 0,
    // as does an empty path; start <= size lets the last name be taken.
    while (node && start <= path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        const std::string name = utf8(path.substr(start, end - start));
        node = name.empty() ? 0 : hivex_node_get_child(hive_.get(), node, name.c_str());
        start = end + 1;
    }
    return node;
}

std::vector<std::pair<std::wstring, HiveNode>> Hive::children(HiveNode node) const
{
    std::vector<std::pair<std::wstring, HiveNode>> result;
    // Without a hive or node, or when hivex fails, the list is empty; otherwise it ends at a 0
    // handle.
    Owned<hive_node_h> list(hive_ && node ? hivex_node_children(hive_.get(), node) : nullptr);
    for (std::size_t i = 0; list && list.get()[i]; ++i) {
        Owned<char> name(hivex_node_name(hive_.get(), list.get()[i]));
        // A child whose name cannot be read is left out of the result.
        if (name)
            result.emplace_back(fileio::utf8ToWide(name.get()), list.get()[i]);
    }
    return result;
}

std::vector<HiveValue> Hive::values(HiveNode node, bool* complete) const
{
    std::vector<HiveValue> result;
    if (complete)
        *complete = true;
    Owned<hive_value_h> list(hive_ && node ? hivex_node_values(hive_.get(), node) : nullptr);
    for (std::size_t i = 0; list && list.get()[i]; ++i) {
        const hive_value_h value = list.get()[i];
        Owned<char> key(hivex_value_key(hive_.get(), value));
        // A value's type is any 32-bit number, not only one hive_type
        // names: it is never held in the enumeration.
        uint32_t type = 0;
        std::size_t length = 0;
        Owned<char> data(hivex_value_value(hive_.get(), value, reinterpret_cast<hive_type*>(&type), &length));
        // A value whose name or data cannot be read is skipped, and complete tells the caller the
        // list is partial.
        if (!key || !data) {
            if (complete)
                *complete = false;
            continue;
        }
        HiveValue entry;
        entry.name = fileio::utf8ToWide(key.get());
        // The whole stored name is longer than the C string when it holds
        // a NUL.
        errno = 0;
        const std::size_t keyLength = hivex_value_key_len(hive_.get(), value);
        entry.exactName = errno == 0 && keyLength == std::strlen(key.get());
        entry.type = type;
        entry.data.assign(data.get(), data.get() + length);
        result.push_back(std::move(entry));
    }
    return result;
}

std::optional<HiveValue> Hive::value(HiveNode node, const std::wstring& name) const
{
    // The first value whose converted name equals name, letter case included; unreadable values
    // are never matched.
    for (HiveValue& entry : values(node))
        if (entry.name == name)
            return std::move(entry);
    return std::nullopt;
}

bool Hive::refuse(const std::wstring& why)
{
    // Keeps only the latest reason, and returns false so callers can return it directly.
    refusal_ = why;
    return false;
}

bool Hive::setValues(HiveNode node, const std::vector<HiveValue>& values, const std::wstring& what)
{
    // Recorded before any check, so changes() lists refused requests too.
    changes_.push_back(what);
    if (!unflushed_.empty())
        return refuse(L"the hive is read only for a look: " + unflushed_);
    if (!hive_ || !node || !writable_)
        return refuse(L"the hive is not open for writing");
    if (spoiled_)
        return refuse(L"an earlier change of the hive failed");
    std::vector<std::string> keys;
    // Reserved so push_back never reallocates: set[i].key points into the strings already stored,
    // and a move of a short string would leave it dangling.
    keys.reserve(values.size());
    std::vector<hive_set_value> set(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const HiveValue& value = values[i];
        // Everything the key keeps must come back exactly as it was.
        if (!value.exactName || value.name.find(L'\0') != std::wstring::npos)
            return refuse(L"the name of its value [" + value.name +
                          L"] holds a NUL and cannot be written back as it is");
        if (value.data.size() > kMaxExactValueBytes)
            return refuse(L"its value [" + value.name + L"] holds " + std::to_wstring(value.data.size()) +
                          L" bytes, more than can be written back as Windows keeps it (" +
                          std::to_wstring(kMaxExactValueBytes) + L")");
        keys.push_back(utf8(value.name));
        if (keys.back().empty() && !value.name.empty())
            return refuse(L"the name of its value [" + value.name + L"] cannot be written back");
        set[i].key = const_cast<char*>(keys.back().c_str());
        // Copied as raw bytes, so a type that hive_type does not name reaches hivex unchanged.
        std::memcpy(&set[i].t, &value.type, sizeof(value.type));
        set[i].len = value.data.size();
        // set points into values and keys, which both outlive change(), where the call may run
        // twice.
        set[i].value = reinterpret_cast<char*>(const_cast<uint8_t*>(value.data.data()));
    }
    // The lambda runs once in the child and, only when it completes there, once more in this
    // process.
    return change([&] { return hivex_node_set_values(hive_.get(), node, set.size(), set.data(), 0) == 0; },
                  L"change it");
}

bool Hive::deleteKey(HiveNode node, const std::wstring& what)
{
    changes_.push_back(what);
    if (!unflushed_.empty())
        return refuse(L"the hive is read only for a look: " + unflushed_);
    // Unlike setValues, a spoiled hive gets the same refusal as one not open for writing.
    if (!hive_ || !node || !writable_ || spoiled_)
        return refuse(L"the hive is not open for writing");
    return change([&] { return hivex_node_delete_child(hive_.get(), node) == 0; }, L"delete it");
}

bool Hive::change(const std::function<bool()>& call, const std::wstring& doing)
{
    // The call runs first on the child's copy of the memory, so an abort or crash inside hivex
    // ends only the child.
    const TrialResult trial = tryInChild(call);
    switch (trial.end) {
    // Only a completed trial goes on to the call here.
    case TrialEnd::Completed: break;
    case TrialEnd::Failed:
        // Only the child's copy of the hive was touched.
        return refuse(L"hivex could not " + doing + L" (" + errorText(trial.error) + L")");
    case TrialEnd::Stopped:
        // For a stopped child, trial.error holds the signal number, not an errno.
        return refuse(L"hivex stopped on the hive's damaged structure when it tried to " + doing + L" (signal " +
                      std::to_wstring(trial.error) + L")");
    case TrialEnd::NotTried:
        return refuse(L"no process could be started to try the change first (" + errorText(trial.error) + L")");
    }
    if (!call()) {
        // The key may be half-changed now: the hive is never written.
        spoiled_ = true;
        // errno is read right after the failing call, before anything else can set it.
        return refuse(L"hivex could not " + doing + L" (" + errorText(errno) + L")");
    }
    // changed() tests this count; commit sets it back to 0.
    ++made_;
    return true;
}

bool Hive::writeNew(fileio::FileHandle written, const std::wstring& newName)
{
    SecurityDescriptor descriptor;
    int error = 0;
    // Read before anything is written; when the result is neither Failed nor Read, the new file is
    // written without a descriptor set on it.
    const DescriptorRead read = readDescriptor(file_.file.get(), descriptor, error);
    if (read == DescriptorRead::Failed)
        return refuse(L"its security descriptor could not be read (" + errorText(error) + L")");
    HiveScratch scratch;
    if (!scratch.made())
        return refuse(L"no private folder could be made for writing it (" + errorText(errno) + L")");
    const std::string made = scratch.file("new");
    // hivex writes the whole hive into a private scratch folder; those bytes are then copied into
    // the file already created in the hive's folder, and flushed.
    if (hivex_commit(hive_.get(), made.c_str(), 0) != 0)
        return refuse(L"hivex could not write it (" + errorText(errno) + L")");
    const fileio::UniqueFile in = openScratch(made, O_RDONLY);
    const uint64_t size = in ? sizeOf(in.get()) : ~uint64_t(0);
    if (size == ~uint64_t(0) || !copyFileBytes(fileio::descriptorOf(in.get()), fileio::descriptorOf(written), size) ||
        !fileio::flushFile(written))
        return refuse(L"'" + newName + L"' could not be written (" + errorText(errno) + L")");
    if (read == DescriptorRead::Read && !writeDescriptor(written, descriptor))
        return refuse(L"the old hive's security descriptor could not be set on '" + newName + L"' (" +
                      errorText(errno) + L")");
    return true;
}

bool Hive::commit(std::wstring& backupName)
{
    if (!hive_ || !writable_)
        return refuse(L"the hive is not open for writing");
    if (spoiled_)
        return refuse(L"a change of it failed midway");
    const fileio::FileHandle folder = file_.folder.get();
    // The new content under a name of its own, made new (never an existing
    // file), written and flushed.
    std::wstring newName;
    fileio::UniqueFile written;
    // Stops at the first name created; a name already taken moves on to the next number, and any
    // other error ends the loop at once.
    for (int n = 1; n <= kMaxBackupNumber && !written; ++n) {
        newName = file_.name + L".morbane-new-" + std::to_wstring(n);
        written.reset(fileio::createFileIn(folder, newName));
        if (!written && !fileio::isNameTaken(fileio::lastError()))
            break;
    }
    if (!written)
        return refuse(L"no new file could be made beside it (" + errorText(errno) + L")");
    if (!writeNew(written.get(), newName)) {
        // On a failed write the created file is removed; the hive file has not been touched yet.
        fileio::removeCreated(folder, written.get(), newName);
        return false;
    }
    // The old hive keeps its bytes under a free backup name.
    bool backedUp = false;
    for (int n = 1; n <= kMaxBackupNumber && !backedUp; ++n) {
        backupName = file_.name + L".morbane-backup-" + std::to_wstring(n);
        // Names some entry already has are passed over untried; a rename that still finds the name
        // taken tries the next number.
        if (kindOf(folder, backupName) != EntryKind::Missing)
            continue;
        backedUp = fileio::renameIn(folder, file_.file.get(), file_.name, backupName);
        if (!backedUp && !fileio::isNameTaken(fileio::lastError()))
            break;
    }
    if (!backedUp) {
        // errno is saved because removeCreated may change it before the refusal is built.
        const int error = errno;
        fileio::removeCreated(folder, written.get(), newName);
        return refuse(L"it could not be renamed to a backup name (" + errorText(error) + L")");
    }
    // The hive's name is free now, and the new file takes it.
    if (!fileio::renameIn(folder, written.get(), newName, file_.name)) {
        const int error = errno;
        // Put the old hive back under its name; the new file stays beside it.
        fileio::renameIn(folder, file_.file.get(), backupName, file_.name);
        return refuse(L"the new file could not take its name (" + errorText(error) + L")");
    }
    ::fsync(fileio::descriptorOf(folder));
    // After a commit changed() is false, though hive_ still holds the changes in memory.
    made_ = 0;
    return true;
}

} // namespace offline
