#pragma once
// Writing a restored host all or nothing: under a temporary name of its own
// in the folder, flushed, then renamed to a free name without replacing
// anything; on any failure the partial file is removed.

#include <cstdint>
#include <string>

#include "variants/RestoreTarget.h"

enum class HostFileResult {
    Written,
    // Every name up to the last number is taken by a file.
    NoFreeName,
    Failed,
};

// Free names: name, then (name up to its last '.') + "_" + n + "." + its
// extension for n = 1 to 65535. `name` (bare, in the target's folder) ends
// as the name written, or the last one tried.
HostFileResult writeHostFile(RestoreTarget& target, std::wstring& name, const uint8_t* data, uint32_t size);

// The folder at path, opened without following a link; for a handler used
// without the cleaner.
class FolderTarget : public RestoreTarget {
public:
    explicit FolderTarget(const std::wstring& path);
    fileio::FileHandle folder() override { return folder_.get(); }

private:
    fileio::UniqueFile folder_;
};
