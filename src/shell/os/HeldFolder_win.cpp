/*
 * Opens or creates one name directly inside an already open folder handle through NtCreateFile, so
 * nothing outside that folder is looked up. The open variant is the create call with FILE_OPEN and
 * full sharing, and both report the native status through the out parameter.
 */
#include "os/HeldFolder_win.h"

namespace ntfile {

UniqueKernelHandle createRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                                  ULONG disposition, ULONG options, NTSTATUS& status)
{
    // One name, no separator: nothing is looked up past the held folder.
    if (!folder || name.empty() || name.size() > 32767 || name.find(L'\\') != std::wstring::npos) {
        status = kStatusInvalidParameter;
        return UniqueKernelHandle();
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    // Length counts bytes and must fit a USHORT; the 32767-character cap keeps it at most 32767 *
    // 2 = 65534.
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    // The attributes apply only to a file the call creates.
    status = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                          disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    // On failure the result is empty whatever was left in handle, so callers must check status.
    return UniqueKernelHandle(NT_SUCCESS(status) ? handle : nullptr);
}

UniqueKernelHandle openRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG options,
                                NTSTATUS& status)
{
    // Sharing is fixed to kShareAll, so an open here never fails because another handle holds the
    // file.
    return createRelative(folder, name, access, kShareAll, FILE_OPEN, options, status);
}

} // namespace ntfile
