#pragma once
// Windows only. A registry key opened by its native object path
// ("\Registry\Machine\...", "\Registry\User\<hive>\...") through ntdll, which
// reaches every loaded user hive and works below the Win32 registry layer.

#include "os/HandlesWin.h"

#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

// Access masks of the callers: KEY_READ, or query/set value, create subkey,
// enumerate, notify, DELETE and READ_CONTROL, each with a registry view.
constexpr ACCESS_MASK kKeyRead64 = 0x20119;
constexpr ACCESS_MASK kKeyRead32 = 0x20219;
constexpr ACCESS_MASK kKeyModify64 = 0x3011F;
constexpr ACCESS_MASK kKeyModify32 = 0x3021F;

// One key handle (null when closed), the access it was opened with and the
// path given at the last open or create, relative to the root then used.
// Every operation returns the NT status of its last native call.
class NativeRegistry {
public:
    NativeRegistry() = default;
    NativeRegistry(NativeRegistry&&) = default;
    NativeRegistry& operator=(NativeRegistry&&) = default;
    NativeRegistry(const NativeRegistry&) = delete;
    NativeRegistry& operator=(const NativeRegistry&) = delete;
    ~NativeRegistry() = default; // closes the handle; deliberately not virtual

    // root may be null (path is then a full native path) or an open key,
    // also this object's own handle: that one is closed after the call.
    virtual NTSTATUS create(HANDLE root, const std::wstring& path, ULONG* disposition, ACCESS_MASK access,
                            ULONG options);
    virtual NTSTATUS open(HANDLE root, const std::wstring& path, ACCESS_MASK access);
    // As open, with open options such as REG_OPTION_BACKUP_RESTORE
    // (ZwOpenKeyEx, looked up at run time; without it, STATUS_PROCEDURE_NOT_FOUND).
    NTSTATUS openWithOptions(HANDLE root, const std::wstring& path, ACCESS_MASK access, ULONG options);

    NTSTATUS enumerateKey(ULONG index, std::wstring& name);
    NTSTATUS enumerateValue(ULONG index, std::wstring& name, ULONG& type);
    NTSTATUS queryKey(ULONG& valueCount, ULONG& maxValueNameLength);
    NTSTATUS queryValue(const std::wstring& name, ULONG& type, std::vector<BYTE>& data);
    NTSTATUS setValue(const std::wstring& name, const void* data, ULONG size, ULONG type);
    NTSTATUS deleteValue(const std::wstring& name);

    // From index 0 until the first failure, whose status is returned.
    NTSTATUS listSubkeyNames(std::vector<std::wstring>& list);
    NTSTATUS listValueNames(std::vector<std::wstring>& list);

    void close() { handle_.reset(); }

    HANDLE handle() const { return handle_.get(); }
    ACCESS_MASK access() const { return access_; }
    const std::wstring& path() const { return path_; }

protected:
    // Gives up the handle without closing it.
    NtKeyHandle takeHandle() { return std::move(handle_); }

private:
    template <class NativeCall>
    NTSTATUS reopen(HANDLE root, const std::wstring& path, ACCESS_MASK access, NativeCall call);

    NtKeyHandle handle_;
    ACCESS_MASK access_ = 0;
    std::wstring path_;
};
