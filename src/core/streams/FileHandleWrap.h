#pragma once
// Holds the file handle of a file stream and closes it on destruction.

#include <cstdint>

#include "os/FileIo.h"
#include "streams/FileSpec.h"
#include "streams/IAllocator.h"

namespace streams {

template <class Allocator> class FileHandleWrap {
public:
    using Handle = fileio::FileHandle;

    // Opens fileSpec->path by fileSpec->mode; a failed open leaves handle null.
    explicit FileHandleWrap(const FileSpec* fileSpec)
        : handle(fileSpec ? fileio::openFile(fileSpec->path, fileSpec->mode) : nullptr),
          readOnly(fileSpec && fileSpec->mode == FileSpec::OpenReadOnly),
          created(fileSpec && (fileSpec->mode == FileSpec::CreateAlways || fileSpec->mode == FileSpec::CreateNew))
    {
    }
    // No file of its own: a stream that reads through a FileView.
    FileHandleWrap() : handle(nullptr), readOnly(true), created(false) { }
    ~FileHandleWrap() { fileio::closeFile(handle); }

    FileHandleWrap(const FileHandleWrap&) = delete;
    FileHandleWrap& operator=(const FileHandleWrap&) = delete;

    Handle handle; // null when opening failed
    bool readOnly; // opened read-only (mode 2)
    bool created;  // opened by creating the file (modes 1 and 3)
    Allocator allocator;
    uint32_t reserved[4] = {0, 0, 0, 0};
};

using DefaultFileHandleWrap = FileHandleWrap<memory::DefaultAllocator>;

} // namespace streams
