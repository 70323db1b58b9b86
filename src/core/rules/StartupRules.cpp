/*
 * Checks Winlogon data, Run value names and service names on their text alone. Letter tests and
 * case folding cover ASCII only.
 */
#include "rules/StartupRules.h"

namespace {

bool isAsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool startsWithEightLetters(const std::wstring& name)
{
    if (name.size() < 8)
        return false;
    for (std::size_t i = 0; i < 8; ++i)
        if (!isAsciiLetter(name[i]))
            return false;
    return true;
}

wchar_t lowerAscii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c;
}

} // namespace

bool isInfectedWinlogonData(const std::wstring& data, const std::wstring& expandedDefault)
{
    return data != expandedDefault;
}

WinlogonEntries winlogonEntries(const std::wstring& data)
{
    WinlogonEntries result;
    // With no comma the whole data is one entry, even when empty, and separated stays false.
    if (data.find(L',') == std::wstring::npos) {
        result.entries.push_back(data);
        return result;
    }
    result.separated = true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = data.find(L',', start);
        if (comma == std::wstring::npos)
            break;
        const std::size_t length = comma - start + 1; // with its comma
        // For "a.exe,,b.exe," the first entry "a.exe" is 6 characters with its comma and is kept;
        // the next is just "," (1 < 3), so splitting stops there and "b.exe" is never reached.
        if (length < 3 || length > kMaxWinlogonEntry)
            break;
        result.entries.push_back(data.substr(start, length - 1));
        start = comma + 1;
    }
    return result;
}

bool isDroppedRunValueName(const std::wstring& name)
{
    if (name.size() != 12 || !startsWithEightLetters(name) || name[8] != L'.')
        return false;
    return lowerAscii(name[9]) == L'e' && lowerAscii(name[10]) == L'x' && lowerAscii(name[11]) == L'e';
}

bool isMaliciousRunEntry(const std::wstring& name, bool programIsMalicious)
{
    // A program that is not malicious gives false whatever the name. A malicious program with an
    // empty name gives true; otherwise the name must be a dropped one.
    if (!programIsMalicious || name.empty())
        return programIsMalicious;
    return isDroppedRunValueName(name);
}

bool isEightLetterServiceName(const std::wstring& name)
{
    return name.size() == 8 && startsWithEightLetters(name);
}
