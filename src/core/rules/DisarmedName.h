#pragma once
// Names of disarmed malware files: their last extension is "virus".

#include <cstdint>
#include <string>

// "virus", or six characters of which the first five are "virus" (virus1);
// case-sensitive. Files with such an extension count as disarmed already.
bool isVirusLikeExtension(const std::wstring& extension);

// The name a file at path gets when it is disarmed with number (0 to 65535,
// at least four digits): C:\dir\app.exe becomes C:\dir\app-0042.exe.virus and
// C:\dir\app becomes C:\dir\app-0042.virus. The number goes before the last
// '.' of the whole path, also when that dot lies in a directory name.
std::wstring disarmedName(const std::wstring& path, uint32_t number);
