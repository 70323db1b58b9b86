#pragma once
// What the file streams open, and the window buffer a buffered stream uses.

#include <cstdint>

#include "os/FileIo.h"

namespace streams {

struct FileSpec {
    // Null-terminated; the caller keeps it alive during construction.
    const wchar_t* path = nullptr;
    // 1 (CreateAlways): create or truncate, read and write.
    // 2 (OpenReadOnly): open an existing file, read only.
    // 3 (CreateNew): create a file that must not exist yet, read and write
    //   (an existing file is never overwritten).
    // Any other value: open an existing file, read and write.
    int32_t mode = 0;

    static constexpr int32_t CreateAlways = fileio::ModeCreateAlways;
    static constexpr int32_t OpenReadOnly = fileio::ModeOpenReadOnly;
    static constexpr int32_t CreateNew = fileio::ModeCreateNew;
    static constexpr int32_t OpenReadWrite = fileio::ModeOpenReadWrite;
};

// A caller-owned window buffer; it must outlive the stream.
struct BufferSpec {
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
};

} // namespace streams
