/*
 * Turns one named privilege of the process token on or off through AdjustTokenPrivileges.
 * enablePrivilege and disablePrivilege differ only in the attribute they hand to setPrivilege.
 */
#include "platform/Privileges.h"
#include "os/HandlesWin.h"

namespace {

bool setPrivilege(const std::wstring& name, DWORD attributes)
{
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &rawToken))
        return false;
    // The token is owned from here on, so every return below closes it.
    const UniqueKernelHandle token(rawToken);

    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = attributes;
    if (!LookupPrivilegeValueW(nullptr, name.c_str(), &wanted.Privileges[0].Luid))
        return false;

    TOKEN_PRIVILEGES previous{};
    DWORD previousSize = sizeof(previous);
    // When the call that also returns the previous state fails, the same change is tried once more
    // without asking for that state.
    if (!AdjustTokenPrivileges(token.get(), FALSE, &wanted, sizeof(previous), &previous, &previousSize) &&
        !AdjustTokenPrivileges(token.get(), FALSE, &wanted, 0, nullptr, nullptr))
        return false;

    // The call succeeds even when the token lacks the privilege; only the
    // last error tells.
    return GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

} // namespace

bool enablePrivilege(const std::wstring& name)
{
    return setPrivilege(name, SE_PRIVILEGE_ENABLED);
}

bool disablePrivilege(const std::wstring& name)
{
    return setPrivilege(name, 0);
}
