#pragma once
// The NTFS security descriptor of an open file, as the mount shows it: the
// kernel's ntfs3 as the attribute system.ntfs_security, ntfs-3g as
// system.ntfs_acl. A file written from Linux gets no descriptor of its own
// through ntfs-3g without a user mapping (every user may then write it), so
// a file that replaces another takes that one's descriptor.

#include <cstdint>
#include <string>
#include <vector>

#include "os/FileIo.h"

namespace offline {

struct SecurityDescriptor {
    const char* attribute = nullptr; // the name the mount answered to
    std::vector<uint8_t> bytes;
};

enum class DescriptorRead {
    Read,
    // The file system keeps no descriptors at all (not NTFS): there is
    // nothing to keep.
    NotKept,
    Failed,
};

// error receives the system's error number when Failed.
DescriptorRead readDescriptor(fileio::FileHandle file, SecurityDescriptor& descriptor, int& error);

// Sets the descriptor on file; false (errno set) when the mount refuses.
bool writeDescriptor(fileio::FileHandle file, const SecurityDescriptor& descriptor);

} // namespace offline
