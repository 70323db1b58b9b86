#include "paths/Environment.h"
#include "os/PathLimits.h"
#include "platform/SystemPaths.h"

#include <windows.h>

#include <cwchar>
#include <vector>

std::wstring getEnvironmentVariable(const std::wstring& name)
{
    const DWORD needed = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (needed == 0)
        return std::wstring();
    std::vector<wchar_t> buffer(needed);
    const DWORD got = GetEnvironmentVariableW(name.c_str(), buffer.data(), needed);
    // The value may have grown between the two calls: then got is a size again.
    if (got == 0 || got >= needed)
        return std::wstring();
    return std::wstring(buffer.data(), got);
}

std::optional<std::wstring> tryExpandEnvironmentStrings(const std::wstring& text)
{
    if (!hasExpandableReference(text))
        return text;
    wchar_t buffer[kPathBufferChars];
    // The result counts the terminator; a larger count is the size it needed.
    const DWORD stored = ExpandEnvironmentStringsW(text.c_str(), buffer, static_cast<DWORD>(kPathBufferChars));
    if (stored == 0 || stored > kPathBufferChars)
        return std::nullopt;
    return std::wstring(buffer, wcsnlen(buffer, stored));
}

std::wstring expandEnvironmentStrings(const std::wstring& text)
{
    return tryExpandEnvironmentStrings(text).value_or(text);
}
