/*
 * Prints a short description of the machine on the console in bright white and writes the same
 * text as INFO log records. reportLine sends its arguments to both sinks with fold expressions.
 * machineGuid reads the registry value from the 64-bit view, bounds it by the byte count returned,
 * and upper-cases it.
 */
#include "app/SystemInformation.h"

#include "app/Wow64.h"
#include "log/ConsoleColor.h"
#include "console/ConsoleMessages.h"
#include "log/LogBoolean.h"
#include "os/HandlesWin.h"
#include "platform/RegistryView.h"

#include <cwctype>

namespace {

// Console: colour 15, the pieces, colour 7; log: INFO and the same pieces.
template <typename... Pieces> void reportLine(const Pieces&... pieces)
{
    theConsole << ConsoleColor(ConsoleHandler::kBrightWhite);
    (theConsole << ... << pieces);
    theConsole << ConsoleColor(ConsoleHandler::kNormal) << L"\r\n";
    ILogger& log = logRecord(kLogInfo);
    (log << ... << pieces);
    log << L"\r\n";
}

} // namespace

std::wstring machineGuid()
{
    HKEY opened = nullptr;
    // KEY_WOW64_64KEY asks for the 64-bit registry view, so a 32-bit process under WoW64 does not
    // read a redirected key; a failed open gives an empty string.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Cryptography", 0,
                      keyAccess(KEY_QUERY_VALUE | KEY_WOW64_64KEY), &opened) != ERROR_SUCCESS)
        return std::wstring();
    // Owned from here on, so each later return closes the key.
    const UniqueRegistryKey key(opened);

    wchar_t value[1023] = {}; // 2046 bytes
    DWORD type = 0;
    // In: buffer size in bytes; out: bytes stored, which may or may not include a terminating
    // zero.
    DWORD bytes = sizeof value;
    if (RegQueryValueExW(key.get(), L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::wstring();

    // The stored string need not end with a zero: never read past its size.
    std::wstring text(value, bytes / sizeof(wchar_t));
    // Cuts at the first zero; e.g. 10 bytes give 5 characters, and a zero at index 4 leaves 4.
    text = text.substr(0, text.find(L'\0'));
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

std::wstring computerName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // On success size counts the characters without the terminator; a size above
    // MAX_COMPUTERNAME_LENGTH is treated as a failure instead of being read.
    if (!GetComputerNameW(name, &size) || size > MAX_COMPUTERNAME_LENGTH)
        return std::wstring();
    return std::wstring(name, size);
}

void logSystemInformation(const VersionRecord& record)
{
    const OSVERSIONINFOEXW& info = record.info;
    reportLine(L"OS: ", static_cast<int>(info.dwMajorVersion), L".", static_cast<int>(info.dwMinorVersion), L".",
               static_cast<int>(info.dwBuildNumber), L" SP", static_cast<int>(info.wServicePackMajor));
    reportLine(L"Product Type: ", info.wProductType == VER_NT_WORKSTATION ? L"Workstation" : L"Server");
    reportLine(L"WoW64: ", LogBoolean(isWow64Process()));
    // machineGuid is called once for the console and again for the log, so the registry is read
    // twice.
    theConsole << ConsoleColor(ConsoleHandler::kBrightWhite) << L"Machine guid: " << machineGuid()
               << ConsoleColor(ConsoleHandler::kNormal) << L"\r\n";
    logRecord(kLogInfo) << L"Machine guid: " << machineGuid() << L"\r\n";
}
