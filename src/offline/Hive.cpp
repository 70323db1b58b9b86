#include "Hive.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <hivex.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/FolderFiles.h"
#include "os/PosixDescriptor.h"
#include "os/Utf8.h"

namespace offline {

namespace {

// Frees what hivex returns with malloc.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Owned = std::unique_ptr<T, FreeDeleter>;

std::string utf8(const std::wstring& text)
{
    std::string out;
    return fileio::wideToUtf8(text.c_str(), out) ? out : std::string();
}

constexpr int kMaxBackupNumber = 9999;

} // namespace

void HiveCloser::operator()(hive_h* hive) const
{
    if (hive)
        hivex_close(hive);
}

Hive::Hive(HeldFile file, bool writable) : file_(std::move(file)), path_(file_.path())
{
    const std::string through = utf8(descriptorPath(file_.file.get()));
    hive_.reset(hivex_open(through.c_str(), writable ? HIVEX_OPEN_WRITE : 0));
}

HiveNode Hive::root() const
{
    return hive_ ? hivex_root(hive_.get()) : 0;
}

HiveNode Hive::child(HiveNode node, const std::wstring& path) const
{
    std::size_t start = 0;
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
    Owned<hive_node_h> list(hive_ && node ? hivex_node_children(hive_.get(), node) : nullptr);
    for (std::size_t i = 0; list && list.get()[i]; ++i) {
        Owned<char> name(hivex_node_name(hive_.get(), list.get()[i]));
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
        hive_type type = hive_t_none;
        std::size_t length = 0;
        Owned<char> data(hivex_value_value(hive_.get(), value, &type, &length));
        if (!key || !data) {
            if (complete)
                *complete = false;
            continue;
        }
        HiveValue entry;
        entry.name = fileio::utf8ToWide(key.get());
        entry.type = uint32_t(type);
        entry.data.assign(data.get(), data.get() + length);
        result.push_back(std::move(entry));
    }
    return result;
}

std::optional<HiveValue> Hive::value(HiveNode node, const std::wstring& name) const
{
    for (HiveValue& entry : values(node))
        if (entry.name == name)
            return std::move(entry);
    return std::nullopt;
}

bool Hive::setValues(HiveNode node, const std::vector<HiveValue>& values)
{
    if (!hive_ || !node)
        return false;
    std::vector<std::string> keys;
    keys.reserve(values.size());
    std::vector<hive_set_value> set(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        keys.push_back(utf8(values[i].name));
        set[i].key = const_cast<char*>(keys.back().c_str());
        set[i].t = hive_type(values[i].type);
        set[i].len = values[i].data.size();
        set[i].value = reinterpret_cast<char*>(const_cast<uint8_t*>(values[i].data.data()));
    }
    if (hivex_node_set_values(hive_.get(), node, set.size(), set.data(), 0) != 0)
        return false;
    changed_ = true;
    return true;
}

bool Hive::deleteKey(HiveNode node)
{
    if (!hive_ || !node || hivex_node_delete_child(hive_.get(), node) != 0)
        return false;
    changed_ = true;
    return true;
}

bool Hive::commit(std::wstring& backupName)
{
    if (!hive_)
        return false;
    const fileio::FileHandle folder = file_.folder.get();
    // The new content under a name of its own, made new (never an existing
    // file), written by hivex through its descriptor and flushed.
    std::wstring newName;
    fileio::UniqueFile written;
    for (int n = 1; n <= kMaxBackupNumber && !written; ++n) {
        newName = file_.name + L".morbane-new-" + std::to_wstring(n);
        written.reset(fileio::createFileIn(folder, newName));
        if (!written && !fileio::isNameTaken(fileio::lastError()))
            return false;
    }
    if (!written)
        return false;
    const std::string through = utf8(descriptorPath(written.get()));
    if (hivex_commit(hive_.get(), through.c_str(), 0) != 0 || !fileio::flushFile(written.get())) {
        fileio::removeCreated(folder, written.get(), newName);
        return false;
    }
    // The old hive keeps its bytes under a free backup name.
    bool backedUp = false;
    for (int n = 1; n <= kMaxBackupNumber && !backedUp; ++n) {
        backupName = file_.name + L".morbane-backup-" + std::to_wstring(n);
        if (kindOf(folder, backupName) == EntryKind::Missing)
            backedUp = fileio::renameIn(folder, file_.file.get(), file_.name, backupName);
        else
            continue;
        if (!backedUp && !fileio::isNameTaken(fileio::lastError()))
            break;
    }
    if (!backedUp) {
        fileio::removeCreated(folder, written.get(), newName);
        return false;
    }
    if (!fileio::renameIn(folder, written.get(), newName, file_.name)) {
        // Put the old hive back under its name; the new file stays beside it.
        fileio::renameIn(folder, file_.file.get(), backupName, file_.name);
        return false;
    }
    ::fsync(fileio::descriptorOf(folder));
    changed_ = false;
    return true;
}

} // namespace offline
