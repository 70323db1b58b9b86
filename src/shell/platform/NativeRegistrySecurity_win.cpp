/*
 * Writes a fixed owner and a two-entry access list on a registry key, and saves and later writes
 * back the key's own owner and access list. SavedKeySecurity::read copies the self-relative
 * descriptor through a READ_CONTROL handle. ownerChanged and accessChanged then hand it the write
 * handles, and restore writes the saved parts back through them. The two setters build their
 * identifiers in fixed buffers and build absolute descriptors that point into them.
 */
#include "platform/NativeRegistrySecurity_win.h"
#include "log/Log.h"
#include "log/LogHex.h"
#include "log/LoggerException.h"
#include "platform/NtRegistryApi_win.h"
#include "platform/Privileges.h"
#include "os/NtStatus_win.h"

#include <initializer_list>
#include <vector>

using namespace ntreg;

namespace {
static_assert(KEY_ALL_ACCESS == 0xF003F, "full access to a key");

// A security identifier of the NT authority, built in place.
class NtAuthoritySid {
public:
    // When the identifier would not fit in the buffer or InitializeSid fails, valid_ stays false
    // and every caller returns kStatusUnsuccessful. Administrators has two sub-authorities, so
    // GetSidLengthRequired(2) is 8 + 2*4 = 16 bytes.
    NtAuthoritySid(std::initializer_list<DWORD> subAuthorities)
    {
        SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
        const auto count = static_cast<BYTE>(subAuthorities.size());
        if (GetSidLengthRequired(count) > sizeof(bytes_) || !InitializeSid(get(), &authority, count))
            return;
        DWORD index = 0;
        for (const DWORD rid : subAuthorities)
            *GetSidSubAuthority(get(), index++) = rid;
        valid_ = true;
    }
    PSID get() { return bytes_; }
    bool valid() const { return valid_; }

private:
    // The alignment keeps the DWORD sub-authority writes through GetSidSubAuthority aligned.
    alignas(DWORD) BYTE bytes_[SECURITY_MAX_SID_SIZE] = {};
    bool valid_ = false;
};

NtAuthoritySid administrators()
{
    return {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS};
}
NtAuthoritySid localSystem()
{
    return {SECURITY_LOCAL_SYSTEM_RID};
}

} // namespace

NTSTATUS setKeyOwnerToAdministrators(HANDLE key)
{
    NtAuthoritySid owner = administrators();
    SECURITY_DESCRIPTOR descriptor;
    // The descriptor holds a pointer into owner's bytes, so owner must live until
    // ZwSetSecurityObject returns.
    if (!owner.valid() || !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor, owner.get(), FALSE))
        return kStatusUnsuccessful;
    return ZwSetSecurityObject(key, OWNER_SECURITY_INFORMATION, &descriptor);
}

NTSTATUS setKeyAccessToAdministratorsAndSystem(HANDLE key)
{
    NtAuthoritySid admins = administrators();
    NtAuthoritySid system = localSystem();
    if (!admins.valid() || !system.valid())
        return kStatusUnsuccessful;

    // Each entry's header ends where its identifier begins.
    const DWORD entryBytes = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    // For example, with an 8-byte ACL header, 8-byte entry headers, a 16-byte Administrators
    // identifier and a 12-byte Local System identifier, this gives 8 + 16 + 16 + 12 = 52 bytes.
    const DWORD aclBytes = sizeof(ACL) + 2 * entryBytes + GetLengthSid(admins.get()) + GetLengthSid(system.get());
    // Rounding up to whole DWORDs keeps the ACL DWORD-aligned; 52 bytes become 13 DWORDs.
    std::vector<DWORD> aclBuffer((aclBytes + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    auto* acl = reinterpret_cast<PACL>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeAcl(acl, aclBytes, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, admins.get()) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, system.get()) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
        return kStatusUnsuccessful;
    return ZwSetSecurityObject(key, DACL_SECURITY_INFORMATION, &descriptor);
}

namespace {

constexpr SECURITY_INFORMATION kOwnerAndAccess = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
// An access list holds at most 64 KiB; the owner and the header add little.
constexpr ULONG kMaxDescriptorBytes = 0x11000;

NTSTATUS putBack(HANDLE key, SECURITY_INFORMATION part, std::vector<BYTE>& descriptor)
{
    // A null handle means that part was never changed, and the 0 it returns counts as success, so
    // it never masks the other part's status.
    return key ? ZwSetSecurityObject(key, part, descriptor.data()) : 0;
}

} // namespace

NTSTATUS SavedKeySecurity::read(HANDLE key)
{
    // The first try uses 1024 bytes. One retry follows only when the reported size is larger and
    // within the cap. A failure clears the buffer, so the caller leaves the key unchanged.
    descriptor_.assign(1024, 0);
    ULONG needed = 0;
    NTSTATUS status = ZwQuerySecurityObject(key, kOwnerAndAccess, descriptor_.data(),
                                            static_cast<ULONG>(descriptor_.size()), &needed);
    if (status == kStatusBufferTooSmall && needed > descriptor_.size() && needed <= kMaxDescriptorBytes) {
        descriptor_.assign(needed, 0);
        status = ZwQuerySecurityObject(key, kOwnerAndAccess, descriptor_.data(), needed, &needed);
    }
    if (!NT_SUCCESS(status))
        descriptor_.clear();
    return status;
}

void SavedKeySecurity::restore()
{
    if (!ownerHandle_ && !accessHandle_)
        return;
    NTSTATUS status;
    {
        // The old owner may be anyone, such as Local System.
        const EnabledPrivilege restorePrivilege(kRestorePrivilege);
        // Both parts are attempted even when the first fails, and the status kept is the access
        // list's failure if there is one, else the owner's.
        status = putBack(accessHandle_.get(), DACL_SECURITY_INFORMATION, descriptor_);
        const NTSTATUS ownerStatus = putBack(ownerHandle_.get(), OWNER_SECURITY_INFORMATION, descriptor_);
        if (NT_SUCCESS(status))
            status = ownerStatus;
    }
    // Dropping the handles makes the destructor's call after an explicit restore do nothing.
    accessHandle_.reset();
    ownerHandle_.reset();
    // A key deleted meanwhile has nothing left to put back.
    if (status == kStatusKeyDeleted)
        return;
    // Also called from the destructor, perhaps while a failed log write
    // unwinds: the key has its security back whether the line is written.
    try {
        if (NT_SUCCESS(status))
            logRecord(kLogInfo) << L"Registry key's owner and access list put back: '" << path_ << L"'" << L"\r\n";
        else
            logRecord(kLogError) << L"Couldn't put back the owner and access list of registry key: '" << path_ << L"' "
                                 << LogHex(static_cast<uint32_t>(status)) << L"\r\n";
    } catch (const LoggerException&) {
    }
}
