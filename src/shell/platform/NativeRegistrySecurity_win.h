#pragma once
// Windows only. The owner and access list that the take-ownership fallback
// of NativeRegistryEx writes on a registry key, and the record of the key's
// own that puts them back.

#include "platform/NativeRegistry_win.h"

#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

// Makes the built-in Administrators group the key's owner. The handle needs
// WRITE_OWNER.
NTSTATUS setKeyOwnerToAdministrators(HANDLE key);

// Replaces the key's access list by exactly two access-allowed entries
// without inheritance flags: Administrators and Local System, each with
// KEY_ALL_ACCESS. The handle needs WRITE_DAC.
NTSTATUS setKeyAccessToAdministratorsAndSystem(HANDLE key);

// A key's owner and access list as read before a take-over. Once told that
// one of them was changed (with a handle that may write it), it writes the
// saved one back when restored or destroyed, whatever path leads there.
class SavedKeySecurity {
public:
    explicit SavedKeySecurity(std::wstring path) : path_(std::move(path)) { }
    ~SavedKeySecurity() { restore(); }
    SavedKeySecurity(const SavedKeySecurity&) = delete;
    SavedKeySecurity& operator=(const SavedKeySecurity&) = delete;

    // Reads the owner and the access list; the handle needs READ_CONTROL.
    NTSTATUS read(HANDLE key);

    // From now on the owner (handle with WRITE_OWNER) or the access list
    // (handle with WRITE_DAC) is put back.
    void ownerChanged(NtKeyHandle writeOwner) { ownerHandle_ = std::move(writeOwner); }
    void accessChanged(NtKeyHandle writeDac) { accessHandle_ = std::move(writeDac); }

    // Writes back what was changed, access list first, then the owner (which
    // may be anyone: that takes the restore privilege), and logs the outcome.
    // A key deleted meanwhile needs nothing. Does nothing the second time.
    void restore();

private:
    std::wstring path_;
    std::vector<BYTE> descriptor_; // self-relative, owner and access list
    NtKeyHandle ownerHandle_;
    NtKeyHandle accessHandle_;
};
