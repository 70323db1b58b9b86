#pragma once
// One registry hive file of the volume, read and written through hivex
// (Debian's offline hive library). The file is opened once, without
// following a link, and hivex reads it through that descriptor; a changed
// hive is written as a new file beside the old one, which is kept under a
// new name, so that neither is ever half-written.

#include <cstdint>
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
};

// REG_SZ and REG_MULTI_SZ, as the registry numbers value types.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

// Closes the hivex handle on every path.
struct HiveCloser {
    void operator()(hive_h* hive) const;
};
using UniqueHive = std::unique_ptr<hive_h, HiveCloser>;

class Hive {
public:
    // Opens the hive file held as file; for writing when writable (nothing
    // is written before commit).
    Hive(HeldFile file, bool writable);

    bool opened() const { return hive_ != nullptr; }
    const std::wstring& path() const { return path_; }

    HiveNode root() const;
    // The subkey path below node ("A\B\C", names without regard to case);
    // 0 when one is missing.
    HiveNode child(HiveNode node, const std::wstring& path) const;
    std::vector<std::pair<std::wstring, HiveNode>> children(HiveNode node) const;
    // All values of the key; complete is false when one could not be read
    // (then the key's values must not be rewritten).
    std::vector<HiveValue> values(HiveNode node, bool* complete = nullptr) const;
    std::optional<HiveValue> value(HiveNode node, const std::wstring& name) const;

    // Changes in memory; false when hivex refuses.
    bool setValues(HiveNode node, const std::vector<HiveValue>& values);
    bool deleteKey(HiveNode node);
    bool changed() const { return changed_; }

    // Writes the changed hive: the new content as a new file in the hive's
    // folder, the old file renamed to a free backup name beside it, then the
    // new file renamed to the hive's name. On failure the hive file stays as
    // it was. backupName receives the backup's name.
    bool commit(std::wstring& backupName);

private:
    HeldFile file_;
    std::wstring path_;
    UniqueHive hive_;
    bool changed_ = false;
};

} // namespace offline
