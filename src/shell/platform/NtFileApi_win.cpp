/*
 * Classifies an open handle, or a listed entry's attributes and tag, as a link, and turns NT
 * statuses into Win32 errors. isLinkHandle asks the file system for the attribute-tag class first,
 * and falls back to the plain attributes only when that query fails.
 */
#include "platform/NtFileApi_win.h"

namespace ntfile {

namespace {

struct AttributeTagInformation {
    ULONG FileAttributes;
    ULONG ReparseTag;
};

} // namespace

bool isLinkTag(uint32_t attributes, uint32_t reparseTag)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    constexpr uint32_t kNameSurrogate = 0x20000000;
    // A zero tag counts as a link, and so does any tag with the name-surrogate bit set.
    return reparseTag == 0 || (reparseTag & kNameSurrogate) != 0;
}

bool isLinkHandle(HANDLE handle)
{
    AttributeTagInformation information{};
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtQueryInformationFile(handle, &io, &information, sizeof(information),
                                                   static_cast<FILE_INFORMATION_CLASS>(kFileAttributeTagInformation));
    if (NT_SUCCESS(status))
        return isLinkTag(information.FileAttributes, information.ReparseTag);
    BY_HANDLE_FILE_INFORMATION basic;
    // Without a tag to look at, any reparse point counts as a link.
    return GetFileInformationByHandle(handle, &basic) && (basic.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

uint32_t win32Error(NTSTATUS status)
{
    return RtlNtStatusToDosError(status);
}

} // namespace ntfile
