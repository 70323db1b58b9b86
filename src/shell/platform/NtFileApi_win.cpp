#include "platform/NtFileApi_win.h"

namespace ntfile {

namespace {

struct AttributeTagInformation {
    ULONG FileAttributes;
    ULONG ReparseTag;
};

} // namespace

UniqueKernelHandle openRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG options,
                                NTSTATUS& status)
{
    // One name, no separator: nothing is looked up past the held folder.
    if (!folder || name.empty() || name.size() > 32767 || name.find(L'\\') != std::wstring::npos) {
        status = kStatusInvalidParameter;
        return UniqueKernelHandle();
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    status = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                          options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    return UniqueKernelHandle(NT_SUCCESS(status) ? handle : nullptr);
}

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
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtQueryInformationFile(handle, &io, &information, sizeof(information),
                                                   static_cast<FILE_INFORMATION_CLASS>(kFileAttributeTagInformation));
    if (NT_SUCCESS(status))
        return isLinkTag(information.FileAttributes, information.ReparseTag);
    BY_HANDLE_FILE_INFORMATION basic;
    return GetFileInformationByHandle(handle, &basic) && (basic.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

uint32_t win32Error(NTSTATUS status)
{
    return RtlNtStatusToDosError(status);
}

} // namespace ntfile
