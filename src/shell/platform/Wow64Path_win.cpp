#include "paths/Wow64Path.h"
#include "os/PathLimits.h"
#include "platform/SystemFunction.h"
#include "platform/SystemPaths.h"

#include <windows.h>

#include <optional>

namespace {

using GetSystemWow64DirectoryWFn = UINT(WINAPI*)(LPWSTR, UINT);

// A result of the buffer's size or more is the size the call needed.
std::optional<std::wstring> fittingResult(const wchar_t* buffer, UINT length)
{
    if (length == 0 || length >= kPathBufferChars)
        return std::nullopt;
    return std::wstring(buffer, length);
}

std::optional<std::wstring> systemDirectory()
{
    wchar_t buffer[kPathBufferChars];
    return fittingResult(buffer, GetSystemDirectoryW(buffer, static_cast<UINT>(kPathBufferChars)));
}

// Looked up at run time: older systems do not have it.
std::optional<std::wstring> wow64SystemDirectory()
{
    const auto query = systemFunction<GetSystemWow64DirectoryWFn>(L"kernel32.dll", "GetSystemWow64DirectoryW");
    if (!query)
        return std::nullopt;
    wchar_t buffer[kPathBufferChars];
    return fittingResult(buffer, query(buffer, static_cast<UINT>(kPathBufferChars)));
}

} // namespace

bool mapSystemDirToWow64(std::wstring& text)
{
    const std::optional<std::wstring> wow64 = wow64SystemDirectory();
    const std::optional<std::wstring> system = systemDirectory();
    if (!wow64 || !system)
        return false;
    return mapSystemDirToWow64(text, *system, *wow64);
}
