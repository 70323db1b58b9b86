#pragma once
// The file layer's handles on the POSIX side are descriptors: for programs
// that open files with openat themselves and hand them to the core.
// POSIX builds only.

#include "os/FileIo.h"

namespace fileio {

// The handle for an open descriptor (owned by whoever owns the handle
// afterwards); null for a negative descriptor.
FileHandle handleOfDescriptor(int fd);
// The descriptor behind a handle; -1 for null.
int descriptorOf(FileHandle handle);

} // namespace fileio
