#include "paths/AbsolutePath.h"
#include "os/PathLimits.h"
#include "platform/SystemPaths.h"

#include <windows.h>

namespace {

std::optional<std::wstring> currentDirectory()
{
    wchar_t buffer[kPathBufferChars];
    // A result of the buffer's size or more is the size it would have needed.
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(kPathBufferChars), buffer);
    if (length == 0 || length >= kPathBufferChars)
        return std::nullopt;
    return std::wstring(buffer, length);
}

} // namespace

std::wstring makeAbsolutePath(const std::wstring& path)
{
    return makeAbsolutePath(path, currentDirectory);
}
