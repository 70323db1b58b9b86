#include "os/PosixDescriptor.h"

#include <cstdint>

namespace fileio {

// Handles carry fd + 1 so that null stays "no file".
FileHandle handleOfDescriptor(int fd)
{
    return fd < 0 ? nullptr : reinterpret_cast<FileHandle>(intptr_t(fd) + 1);
}
int descriptorOf(FileHandle handle)
{
    return handle ? int(reinterpret_cast<intptr_t>(handle) - 1) : -1;
}

} // namespace fileio
