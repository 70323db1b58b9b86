#include "platform/FileSecurity.h"
#include "platform/FileSecurityWin.h"
#include "log/Log.h"
#include "log/LogHex.h"
#include "os/ExtendedPath.h"

#include <aclapi.h>

namespace {

// Full access for one well-known identifier, for this object only.
EXPLICIT_ACCESSW fullAccessFor(PSID sid)
{
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    return access;
}

} // namespace

UniqueLocalMemory<PACL> makeAdministratorsAndSystemAcl()
{
    // Everyone is deliberately granted nothing: the file is opened up for the
    // cleaner (an administrator) and the system, not for every user.
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID rawSid = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &rawSid))
        return UniqueLocalMemory<PACL>();
    const UniqueAllocatedSid administrators(rawSid);
    rawSid = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &rawSid))
        return UniqueLocalMemory<PACL>();
    const UniqueAllocatedSid localSystem(rawSid);

    EXPLICIT_ACCESSW entries[] = {fullAccessFor(administrators.get()), fullAccessFor(localSystem.get())};
    PACL acl = nullptr;
    // No base list: the new list replaces the file's list entirely.
    if (SetEntriesInAclW(static_cast<ULONG>(sizeof(entries) / sizeof(entries[0])), entries, nullptr, &acl) !=
        ERROR_SUCCESS)
        return UniqueLocalMemory<PACL>();
    return UniqueLocalMemory<PACL>(acl);
}

namespace {

// Sets the new list through set (SetFileSecurityW by name, or
// SetKernelObjectSecurity on a handle: the same descriptor either way). A
// denied change or an invalid name fails silently.
template <class Set> bool setAdministratorsAndSystemAcl(Set set)
{
    const UniqueLocalMemory<PACL> acl = makeAdministratorsAndSystemAcl();
    if (!acl)
        return false;

    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl.get(), FALSE))
        return false;

    if (set(&descriptor))
        return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_NAME)
        logRecord(kLogInfo) << L"INF_SPTE01 - 0x" << LogHex(static_cast<int64_t>(error)) << L"\r\n";
    return false;
}

} // namespace

bool resetFileSecurity(const std::wstring& path)
{
    return setAdministratorsAndSystemAcl([&path](SECURITY_DESCRIPTOR* descriptor) {
        return SetFileSecurityW(extendedPath(path).c_str(), DACL_SECURITY_INFORMATION, descriptor) != FALSE;
    });
}

bool resetFileSecurity(HANDLE file)
{
    return setAdministratorsAndSystemAcl([file](SECURITY_DESCRIPTOR* descriptor) {
        return SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor) != FALSE;
    });
}
