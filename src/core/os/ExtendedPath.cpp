#include "os/ExtendedPath.h"

#include <vector>

namespace {

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

bool isDriveLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The names of rest (separated by '\'), with "." and empty names dropped
// and ".." resolved, joined again.
std::wstring resolvedNames(const std::wstring& rest)
{
    std::vector<std::wstring> names;
    std::wstring::size_type start = 0;
    // The loop runs while start <= size so that the last name is visited even when it is empty;
    // empty names are then skipped.
    while (start <= rest.size()) {
        std::wstring::size_type end = rest.find(L'\\', start);
        if (end == std::wstring::npos)
            end = rest.size();
        const std::wstring name = rest.substr(start, end - start);
        // A '..' above the root is dropped, so C:\..\a resolves to a.
        if (name == L"..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != L".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    std::wstring joined;
    for (const std::wstring& name : names) {
        if (!joined.empty())
            joined += L'\\';
        joined += name;
    }
    return joined;
}

} // namespace

std::wstring withBackslashes(const std::wstring& path)
{
    std::wstring result = path;
    for (wchar_t& c : result) {
        if (c == L'/')
            c = L'\\';
    }
    return result;
}

std::wstring extendedPath(const std::wstring& path)
{
    // Paths that are already extended come back untouched, before any slash conversion.
    if (startsWith(path, L"\\\\?\\") || startsWith(path, L"\\??\\"))
        return path;
    const std::wstring s = withBackslashes(path);
    if (startsWith(s, L"\\\\.\\") || startsWith(s, L"\\\\?\\") || startsWith(s, L"\\??\\"))
        return path;

    std::wstring root;
    std::wstring rest;
    if (startsWith(s, L"\\\\")) {
        // \\server\share\rest
        const auto serverEnd = s.find(L'\\', 2);
        // An empty server name, or an empty share name checked below, gives the path back
        // unchanged.
        if (serverEnd == std::wstring::npos || serverEnd == 2)
            return path;
        auto shareEnd = s.find(L'\\', serverEnd + 1);
        if (shareEnd == std::wstring::npos)
            shareEnd = s.size();
        if (shareEnd == serverEnd + 1)
            return path;
        // Example: \\srv\share\a\..\b gives root \\?\UNC\srv\share and rest a\..\b, and so the
        // result \\?\UNC\srv\share\b.
        root = L"\\\\?\\UNC\\" + s.substr(2, shareEnd - 2);
        rest = shareEnd < s.size() ? s.substr(shareEnd + 1) : std::wstring();
    } else if (s.size() >= 3 && isDriveLetter(s[0]) && s[1] == L':' && s[2] == L'\\') {
        root = L"\\\\?\\" + s.substr(0, 2);
        rest = s.substr(3);
    } else {
        return path;
    }

    std::wstring names = resolvedNames(rest);
    // A path that ends in '\' keeps that backslash and skips the trimming.
    if (!names.empty() && s.back() == L'\\')
        return root + L"\\" + names + L'\\';
    // As the system would: the last name loses its trailing dots and
    // spaces ("file." is "file"); a name made only of them is dropped.
    while (!names.empty() && (names.back() == L'.' || names.back() == L' '))
        names.pop_back();
    if (!names.empty() && names.back() == L'\\')
        names.pop_back();
    return root + L"\\" + names;
}

bool splitExtendedPath(const std::wstring& path, std::wstring& folder, std::wstring& name)
{
    const std::wstring extended = extendedPath(path);
    // Unconverted forms, and folder paths that end in '\', cannot be split.
    if (!startsWith(extended, L"\\\\?\\") || extended.back() == L'\\')
        return false;
    const auto slash = extended.rfind(L'\\');
    if (slash < 4 || slash + 1 >= extended.size())
        return false;
    name = extended.substr(slash + 1);
    folder = extended.substr(0, slash);
    if (folder.back() == L':')
        folder += L'\\';
    return true;
}
