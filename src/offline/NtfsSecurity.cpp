/*
 * Reads an open file's NTFS security descriptor by asking for each of the two attribute names in
 * turn. It records which name answered, so writeDescriptor sets the bytes back under that same
 * name. A descriptor that was never read has no name and is refused.
 */
#include "NtfsSecurity.h"

#include <cerrno>
#include <sys/xattr.h>

#include "os/PosixDescriptor.h"

namespace offline {

namespace {

constexpr const char* kAttributes[] = {"system.ntfs_security", "system.ntfs_acl"};
// A self-relative descriptor's sizes are 16-bit: it is never larger.
constexpr std::size_t kMaxDescriptorBytes = 65536;

bool unsupported(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

} // namespace

DescriptorRead readDescriptor(fileio::FileHandle file, SecurityDescriptor& descriptor, int& error)
{
    const int fd = fileio::descriptorOf(file);
    error = 0;
    bool supported = false;
    // One 64 KiB buffer serves both names; the descriptor keeps only the size returned.
    std::vector<uint8_t> buffer(kMaxDescriptorBytes);
    for (const char* attribute : kAttributes) {
        const ssize_t size = ::fgetxattr(fd, attribute, buffer.data(), buffer.size());
        if (size > 0) {
            descriptor.attribute = attribute;
            descriptor.bytes.assign(buffer.begin(), buffer.begin() + size);
            return DescriptorRead::Read;
        }
        // An empty attribute counts as a missing one (ENODATA).
        const int e = size == 0 ? ENODATA : errno;
        if (!unsupported(e)) {
            supported = true;
            // The other name's answer (no such attribute) says less.
            if (error == 0 || error == ENODATA)
                error = e;
        }
    }
    // Example: ENOTSUP from both names gives NotKept with error 0. ENODATA from one name and
    // EACCES from the other gives Failed with EACCES.
    return supported ? DescriptorRead::Failed : DescriptorRead::NotKept;
}

bool writeDescriptor(fileio::FileHandle file, const SecurityDescriptor& descriptor)
{
    if (!descriptor.attribute) {
        errno = EINVAL;
        return false;
    }
    // With flags 0, the attribute is created or replaced.
    return ::fsetxattr(fileio::descriptorOf(file), descriptor.attribute, descriptor.bytes.data(),
                       descriptor.bytes.size(), 0) == 0;
}

} // namespace offline
