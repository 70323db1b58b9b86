// Tests only. Sets the owner and access list of a registry key, or prints
// those of every key the startup areas open, one "key<TAB>security" a line,
// for the script that compares them around a run of the program.
//
//   key_security_tool set HKU|HKLM <key path> <security descriptor text>
//   key_security_tool dump

#include "platform/tests/KeySecurity_win.h"

#include <cstdio>
#include <cwchar>

namespace {

void enable(const wchar_t* name)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr);
    CloseHandle(token);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 2 && std::wcscmp(argv[1], L"dump") == 0) {
        for (const auto& [key, security] : keysecurity::securityOfStartupKeys())
            std::printf("%ls\t%ls\n", key.c_str(), security.c_str());
        return 0;
    }
    if (argc == 5 && std::wcscmp(argv[1], L"set") == 0) {
        const HKEY root = std::wcscmp(argv[2], L"HKU") == 0 ? HKEY_USERS : HKEY_LOCAL_MACHINE;
        enable(L"SeRestorePrivilege");
        enable(L"SeTakeOwnershipPrivilege");
        return keysecurity::setSecurity(root, argv[3], argv[4]) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: key_security_tool dump | set HKU|HKLM <key path> <security>\n");
    return 2;
}
