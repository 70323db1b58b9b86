#include "paths/DevicePath.h"
#include "os/PathLimits.h"
#include "platform/SystemPaths.h"

#include <windows.h>

#include <cwchar>

namespace {

std::optional<std::wstring> dosDeviceTarget(const std::wstring& drive)
{
    wchar_t buffer[kDeviceTargetChars];
    // Fails (0) when the targets do not fit; the first string ends at the
    // first terminator within what was stored.
    const DWORD stored = QueryDosDeviceW(drive.c_str(), buffer, static_cast<DWORD>(kDeviceTargetChars));
    if (stored == 0 || stored > kDeviceTargetChars)
        return std::nullopt;
    return std::wstring(buffer, wcsnlen(buffer, stored));
}

} // namespace

std::wstring deviceToDosPath(const std::wstring& path)
{
    return deviceToDosPath(path, dosDeviceTarget);
}
