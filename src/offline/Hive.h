#pragma once
// One registry hive file of the volume, read and written through hivex
// (Debian's offline hive library). The file is opened once, without
// following a link; its size is checked before anything is read, and its
// bytes are read once, through that descriptor, into a private copy that
// hivex parses. A changed hive is written as a new file beside the old one,
// with the old one's security descriptor, and the old one is kept under a
// new name, so that neither is ever half-written. A hive that Windows did
// not leave consistent (see HiveBaseBlock.h), or with a log beside it that
// could still be applied (HiveLog.h), is read but never written.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VolumeFiles.h"

struct hive_h;

namespace offline {

using HiveNode = std::size_t;

struct HiveValue {
    std::wstring name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // False when name is not all of the stored name (it holds a NUL): the
    // value cannot be written back as it was.
    bool exactName = true;
};

// REG_SZ and REG_MULTI_SZ, as the registry numbers value types.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

// The largest hive read. Real SOFTWARE hives reach a few hundred MiB; a
// larger one (a sparse file claiming any size) is refused before a byte of
// it is read, since hivex holds a hive whole in memory.
constexpr uint64_t kMaxHiveBytes = uint64_t(512) << 20;

// Value data longer than this is kept by Windows in big-data form, which
// hivex reads but cannot write: such a value cannot be written back as it
// was.
constexpr std::size_t kMaxExactValueBytes = 16344;

// Closes the hivex handle on every path.
struct HiveCloser {
    void operator()(hive_h* hive) const;
};
using UniqueHive = std::unique_ptr<hive_h, HiveCloser>;

enum class HiveOpening { Opened, TooLarge, Unreadable };

class Hive {
public:
    // Opens the hive file held as file; for writing when writable (nothing
    // is written before commit). maxBytes: the size limit; listings: for
    // the logs beside it, looked up without regard to case.
    Hive(HeldFile file, bool writable, uint64_t maxBytes = kMaxHiveBytes, FolderListings* listings = nullptr);

    HiveOpening opening() const { return opening_; }
    bool opened() const { return hive_ != nullptr; }
    uint64_t size() const { return size_; }
    const std::wstring& path() const { return path_; }
    // Why Windows may not have finished with the hive (empty when it has):
    // it is then read for a look only.
    const std::wstring& unflushed() const { return unflushed_; }

    HiveNode root() const;
    // The subkey path below node ("A\B\C", names without regard to case);
    // 0 when one is missing.
    HiveNode child(HiveNode node, const std::wstring& path) const;
    std::vector<std::pair<std::wstring, HiveNode>> children(HiveNode node) const;
    // All values of the key; complete is false when one could not be read
    // (then the key's values must not be rewritten).
    std::vector<HiveValue> values(HiveNode node, bool* complete = nullptr) const;
    std::optional<HiveValue> value(HiveNode node, const std::wstring& name) const;

    // Changes in memory, what telling the change for the log. False when
    // the change is refused: the hive is not to be written, a value cannot
    // be written back byte for byte (refusal() tells which), or hivex fails
    // or stops on it. Each change is tried in a child process first, so one
    // that hivex cannot make leaves the hive as it was; should it still
    // fail here, the hive is never written (a key may be half-changed).
    bool setValues(HiveNode node, const std::vector<HiveValue>& values, const std::wstring& what);
    bool deleteKey(HiveNode node, const std::wstring& what);
    bool changed() const { return made_ != 0; }
    // Every change asked for, made or refused.
    const std::vector<std::wstring>& changes() const { return changes_; }
    const std::wstring& refusal() const { return refusal_; }

    // Writes the changed hive: the new content as a new file in the hive's
    // folder with the old file's security descriptor, the old file renamed
    // to a free backup name beside it, then the new file renamed to the
    // hive's name. On failure the hive file stays as it was and refusal()
    // tells why. backupName receives the backup's name.
    bool commit(std::wstring& backupName);
    // The folder the hive lies in (changed by commit).
    fileio::FileHandle folder() const { return file_.folder.get(); }

private:
    bool load(bool writable, uint64_t maxBytes, FolderListings* listings);
    void checkLogs(FolderListings* listings, uint32_t primary);
    bool refuse(const std::wstring& why);
    bool writeNew(fileio::FileHandle written, const std::wstring& newName);
    // Makes the hivex change call (doing: what it does, for the refusal),
    // tried in a child process first (ChildTrial.h).
    bool change(const std::function<bool()>& call, const std::wstring& doing);

    HeldFile file_;
    std::wstring path_;
    UniqueHive hive_;
    HiveOpening opening_ = HiveOpening::Unreadable;
    uint64_t size_ = 0;
    bool writable_ = false;
    bool spoiled_ = false;
    std::size_t made_ = 0;
    std::wstring unflushed_;
    std::vector<std::wstring> changes_;
    std::wstring refusal_;
};

} // namespace offline
