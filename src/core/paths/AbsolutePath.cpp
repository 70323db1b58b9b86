/*
 * Prefixes a relative path with the queried current directory, leaving implausible and
 * drive-rooted paths as given.
 */
#include "paths/AbsolutePath.h"

#include <regex>

std::wstring makeAbsolutePath(const std::wstring& path, const CurrentDirectoryQuery& currentDirectory)
{
    static const std::wregex plausiblePath(L"\"?[^\"<>/|?]*\"?", std::regex::ECMAScript);
    if (!std::regex_match(path, plausiblePath))
        return path;
    // Only a letter-colon-backslash start counts as absolute, so "\\srv\share" still gets the
    // prefix.
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
        return path;
    const std::optional<std::wstring> current = currentDirectory();
    if (!current)
        return path;
    return *current + L"\\" + path;
}
