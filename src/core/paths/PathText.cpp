/*
 * Text helpers for backslash-separated paths. The extension, directory and last component each
 * come from a single rfind. Every case-insensitive comparison goes through matchesNoCaseAt, which
 * findNoCase and isSamePathIgnoringCase both call. Nothing here reads the file system.
 */
#include "paths/PathText.h"

#include <cwctype>

namespace {

// ASCII letters are folded by arithmetic and other ASCII is returned as is, so only characters
// from 0x80 up reach towupper and its locale.
wchar_t foldCase(wchar_t c)
{
    if (c >= L'a' && c <= L'z')
        return static_cast<wchar_t>(c - L'a' + L'A');
    if (c < 0x80)
        return c;
    return static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
}

} // namespace

// Unlike foldCase, every character goes through towupper. The parameter is a copy, so the caller's
// string is left unchanged.
std::wstring upperCaseOf(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
    return text;
}

std::wstring extensionOf(const std::wstring& path)
{
    const auto dot = path.rfind(L'.');
    if (dot == std::wstring::npos)
        return std::wstring();
    // A trailing dot gives dot + 1 == size, so the result is empty: "C:\dir\trailing." yields "".
    return path.substr(dot + 1);
}

std::wstring directoryOf(const std::wstring& path)
{
    const auto slash = path.rfind(L'\\');
    // A backslash at index 0 alone is not treated as a directory: "\app.exe" comes back whole
    // rather than as "\".
    if (slash == std::wstring::npos || slash == 0)
        return path;
    return path.substr(0, slash + 1);
}

std::wstring lastComponentOf(const std::wstring& path)
{
    const auto slash = path.rfind(L'\\');
    if (slash == std::wstring::npos)
        return path;
    return path.substr(slash + 1);
}

bool matchesNoCaseAt(const std::wstring& text, std::wstring::size_type pos, const std::wstring& pattern)
{
    // The pos test runs first so that text.size() - pos cannot wrap around below zero.
    if (pos > text.size() || text.size() - pos < pattern.size())
        return false;
    for (std::wstring::size_type i = 0; i < pattern.size(); ++i) {
        if (foldCase(text[pos + i]) != foldCase(pattern[i]))
            return false;
    }
    return true;
}

int findNoCase(const std::wstring& text, const std::wstring& pattern)
{
    if (pattern.empty())
        return 0;
    if (pattern.size() > text.size())
        return -1;
    for (std::wstring::size_type pos = 0; pos + pattern.size() <= text.size(); ++pos) {
        if (matchesNoCaseAt(text, pos, pattern))
            return static_cast<int>(pos);
    }
    return -1;
}

bool isSamePathIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    // Equal sizes are checked first; without that, "C:\dir\a.exe.bak" would match "C:\dir\a.exe"
    // as a prefix.
    return a.size() == b.size() && matchesNoCaseAt(a, 0, b);
}
