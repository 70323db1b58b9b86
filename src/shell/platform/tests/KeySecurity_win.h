#pragma once
// Tests only. The owner and access list of registry keys as text, set and
// compared around a run: those of every key the startup areas open.

#include <windows.h>
#include <sddl.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keysecurity {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kWinlogonKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const wchar_t* kServicesKey = L"System\\CurrentControlSet\\services";
constexpr SECURITY_INFORMATION kOwnerAndAccess = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// The key's owner and access list as text; nullopt when the key does not exist.
inline std::optional<std::wstring> securityOf(HKEY root, const std::wstring& path, REGSAM view)
{
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(root, path.c_str(), 0, READ_CONTROL | view, &key);
    if (opened == ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    if (opened != ERROR_SUCCESS)
        return L"(unreadable " + std::to_wstring(opened) + L")";
    std::vector<BYTE> buffer(0x11000);
    DWORD size = static_cast<DWORD>(buffer.size());
    const LONG read = RegGetKeySecurity(key, kOwnerAndAccess, buffer.data(), &size);
    RegCloseKey(key);
    LPWSTR text = nullptr;
    if (read != ERROR_SUCCESS || !ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                                                       kOwnerAndAccess, &text, nullptr))
        return L"(unreadable)";
    std::wstring result(text);
    LocalFree(text);
    return result;
}

inline std::vector<std::wstring> subkeysOf(HKEY root, const std::wstring& path)
{
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS)
        return names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

// The owner and access list of every key the startup areas open: the user
// hives' root, each hive's Run key and the machine's, in both views, the
// Winlogon keys, the service database and each service key.
inline std::map<std::wstring, std::wstring> securityOfStartupKeys()
{
    std::vector<std::pair<HKEY, std::wstring>> keys = {{HKEY_USERS, L""},
                                                       {HKEY_LOCAL_MACHINE, kRunKey},
                                                       {HKEY_LOCAL_MACHINE, kWinlogonKey},
                                                       {HKEY_CURRENT_USER, kWinlogonKey},
                                                       {HKEY_LOCAL_MACHINE, kServicesKey}};
    for (const std::wstring& hive : subkeysOf(HKEY_USERS, L""))
        keys.emplace_back(HKEY_USERS, hive + L"\\" + kRunKey);
    for (const std::wstring& service : subkeysOf(HKEY_LOCAL_MACHINE, kServicesKey))
        keys.emplace_back(HKEY_LOCAL_MACHINE, std::wstring(kServicesKey) + L"\\" + service);
    std::map<std::wstring, std::wstring> result;
    for (const auto& [root, path] : keys) {
        const wchar_t* rootName = root == HKEY_USERS ? L"HKU\\" : root == HKEY_CURRENT_USER ? L"HKCU\\" : L"HKLM\\";
        for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            if (const std::optional<std::wstring> security = securityOf(root, path, view))
                result[rootName + path + (view == KEY_WOW64_32KEY ? L" (32)" : L" (64)")] = *security;
        }
    }
    return result;
}

// Sets the key's owner and access list; another owner than oneself takes
// the restore privilege, which the caller enables.
inline bool setSecurity(HKEY root, const std::wstring& path, const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(root, path.c_str(), 0, WRITE_DAC | WRITE_OWNER, &key);
    if (result == ERROR_SUCCESS) {
        result = RegSetKeySecurity(key, kOwnerAndAccess, descriptor);
        RegCloseKey(key);
    }
    LocalFree(descriptor);
    return result == ERROR_SUCCESS;
}

} // namespace keysecurity
