/*
 * Builds the security descriptors for the registry take-ownership fallback: either the
 * Administrators group as a key's owner, or an access list of Administrators and Local System.
 * Both are written through ZwSetSecurityObject. The identifiers are built in fixed buffers on the
 * stack. Any failure while building gives a generic unsuccessful status instead of a partial
 * write.
 */
#include "platform/NativeRegistrySecurity_win.h"
#include "platform/NtRegistryApi_win.h"

#include <initializer_list>
#include <vector>

namespace {

// Returned when a descriptor cannot be built, so callers still see a failing NTSTATUS.
constexpr NTSTATUS kStatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001);
static_assert(KEY_ALL_ACCESS == 0xF003F, "full access to a key");

// A security identifier of the NT authority, built in place.
class NtAuthoritySid {
public:
    NtAuthoritySid(std::initializer_list<DWORD> subAuthorities)
    {
        SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
        const auto count = static_cast<BYTE>(subAuthorities.size());
        // A sub-authority count whose identifier would not fit the buffer leaves the object
        // invalid instead of writing past it.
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
    // Sized for the largest identifier and aligned for the sub-authority words written into it.
    alignas(DWORD) BYTE bytes_[SECURITY_MAX_SID_SIZE] = {};
    bool valid_ = false;
};

NtAuthoritySid administrators() { return {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}; }
NtAuthoritySid localSystem() { return {SECURITY_LOCAL_SYSTEM_RID}; }

} // namespace

NTSTATUS setKeyOwnerToAdministrators(HANDLE key)
{
    NtAuthoritySid owner = administrators();
    SECURITY_DESCRIPTOR descriptor;
    // FALSE marks the owner as set explicitly rather than taken from a default.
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
    // The list holds its header, two entry headers and both identifiers; the two entries added
    // below must fit this size, or adding them fails.
    const DWORD aclBytes = sizeof(ACL) + 2 * entryBytes + GetLengthSid(admins.get()) + GetLengthSid(system.get());
    // Rounded up to whole DWORDs so that the list sits in DWORD-aligned storage large enough for
    // aclBytes.
    std::vector<DWORD> aclBuffer((aclBytes + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    auto* acl = reinterpret_cast<PACL>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor;
    // TRUE marks the access list as present, so the key ends up with exactly these two entries
    // rather than with no list at all.
    if (!InitializeAcl(acl, aclBytes, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, admins.get()) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, system.get()) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
        return kStatusUnsuccessful;
    return ZwSetSecurityObject(key, DACL_SECURITY_INFORMATION, &descriptor);
}
