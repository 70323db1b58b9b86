#include "platform/NtFileApi_win.h"

namespace ntfile {

namespace {

struct AttributeTagInformation {
    ULONG FileAttributes;
    ULONG ReparseTag;
};

struct BasicInformation {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    ULONG FileAttributes;
};

template <class Information> NTSTATUS query(HANDLE handle, ULONG informationClass, Information& information)
{
    IO_STATUS_BLOCK io{};
    return NtQueryInformationFile(handle, &io, &information, sizeof(information),
                                  static_cast<FILE_INFORMATION_CLASS>(informationClass));
}

} // namespace

bool isLinkTag(uint32_t attributes, uint32_t reparseTag)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    constexpr uint32_t kNameSurrogate = 0x20000000;
    return reparseTag == 0 || (reparseTag & kNameSurrogate) != 0;
}

bool isLinkHandle(HANDLE handle)
{
    AttributeTagInformation information{};
    if (NT_SUCCESS(query(handle, kFileAttributeTagInformation, information)))
        return isLinkTag(information.FileAttributes, information.ReparseTag);
    // A file system without tags: any reparse point counts.
    BasicInformation basic{};
    return NT_SUCCESS(query(handle, kFileBasicInformation, basic)) &&
           (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool fileIndexOf(HANDLE handle, uint64_t& index)
{
    LARGE_INTEGER internal{};
    const NTSTATUS status = handle ? query(handle, kFileInternalInformation, internal) : kStatusInvalidParameter;
    if (!NT_SUCCESS(status)) {
        SetLastError(win32Error(status));
        return false;
    }
    index = static_cast<uint64_t>(internal.QuadPart);
    return true;
}

uint32_t win32Error(NTSTATUS status)
{
    return RtlNtStatusToDosError(status);
}

} // namespace ntfile
