#pragma once
// Turns native volume paths (\Device\HarddiskVolumeN\...) and NT namespace
// paths (\??\X:\...) into drive-letter paths.

#include <functional>
#include <optional>
#include <string>

// The first string of the device target of a drive name such as "C:", or
// nullopt when it cannot be read.
using DeviceTargetQuery = std::function<std::optional<std::wstring>(const std::wstring& drive)>;

// The same path with a drive letter, or the path unchanged when it names no
// volume device that a drive letter maps to.
std::wstring deviceToDosPath(const std::wstring& path, const DeviceTargetQuery& deviceTarget);
