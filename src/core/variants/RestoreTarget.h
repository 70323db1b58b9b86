#pragma once
// Where the host restorer writes: a folder held open since the infected file
// was looked at (the cleaner's), so that the host lands in that folder even
// when its name has been given to another one since.

#include <cstdint>

#include "os/FileIo.h"

class RestoreTarget {
public:
    virtual ~RestoreTarget() = default;

    // The open folder, still owned by the target; null when there is none.
    virtual fileio::FileHandle folder() = 0;

    // Writes all of data to file; false when it could not. Replaced by tests
    // that make a write fail.
    virtual bool write(fileio::FileHandle file, const uint8_t* data, uint32_t size);
};
