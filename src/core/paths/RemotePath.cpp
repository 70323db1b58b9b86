#include "paths/RemotePath.h"

#include "paths/PathText.h"

namespace {

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool isDriveLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "X:\" (or "X:/") at pos.
bool isDrivePathAt(const std::wstring& text, std::wstring::size_type pos)
{
    // The size test comes first so that the three indexed reads stay inside text.
    return text.size() >= pos + 3 && isDriveLetter(text[pos]) && text[pos + 1] == L':' && isSeparator(text[pos + 2]);
}

} // namespace

bool namesRemoteOrDevicePath(const std::wstring& text)
{
    // Any run of spaces, tabs and quote characters is skipped, not just a single opening quote.
    std::wstring::size_type pos = text.find_first_not_of(L" \t\"");
    if (pos == std::wstring::npos)
        return false;
    const std::wstring s = text.substr(pos);
    if (s.size() >= 2 && isSeparator(s[0]) && isSeparator(s[1])) {
        // "\\?\C:\..." is this machine's drive; every other form is not.
        const bool extendedDrive = s.size() >= 4 && (s[2] == L'?') && isSeparator(s[3]) && isDrivePathAt(s, 4);
        return !extendedDrive;
    }
    if (matchesNoCaseAt(s, 0, L"\\??\\"))
        return !isDrivePathAt(s, 4);
    return matchesNoCaseAt(s, 0, L"\\Device\\") || matchesNoCaseAt(s, 0, L"\\GLOBAL??\\");
}
