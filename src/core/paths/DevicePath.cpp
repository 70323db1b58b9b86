#include "paths/DevicePath.h"

namespace {

const std::wstring kVolumeDevice = L"\\Device\\HarddiskVolume";
const std::wstring kNtNamespace = L"\\??\\";

bool isDriveLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "\??\X:" followed by the end or a backslash: the drive path behind it.
bool isNtNamespaceDrivePath(const std::wstring& path)
{
    const auto n = kNtNamespace.size();
    return path.compare(0, n, kNtNamespace) == 0 && path.size() >= n + 2 && isDriveLetter(path[n]) &&
           path[n + 1] == L':' && (path.size() == n + 2 || path[n + 2] == L'\\');
}

} // namespace

std::wstring deviceToDosPath(const std::wstring& path, const DeviceTargetQuery& deviceTarget)
{
    // Process images are reported this way by some calls (and by Wine).
    if (isNtNamespaceDrivePath(path))
        return path.substr(kNtNamespace.size());

    const auto a = path.find(kVolumeDevice);
    if (a == std::wstring::npos)
        return path;
    const auto b = path.find(L'\\', a + kVolumeDevice.size());
    if (b == std::wstring::npos)
        return path;
    const std::wstring prefix = path.substr(0, b);
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        const std::wstring drive{letter, L':'};
        const std::optional<std::wstring> target = deviceTarget(drive);
        if (target && *target == prefix)
            return drive + path.substr(b);
    }
    return path;
}
