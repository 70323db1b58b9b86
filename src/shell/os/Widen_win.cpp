/*
 * Converts UTF-8 text to a wide string in two passes: the first call measures the result, the
 * second converts into a buffer of exactly that size.
 */
#include "os/Widen.h"

#include <windows.h>

#include <climits>

std::wstring widen(const std::string& text)
{
    // Text longer than INT_MAX bytes cannot be passed as the call's int length.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX))
        return std::wstring();
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return std::wstring();
    std::wstring result(static_cast<std::size_t>(needed), L'\0');
    const int converted = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &result[0], needed);
    if (converted <= 0)
        return std::wstring();
    result.resize(static_cast<std::size_t>(converted));
    return result;
}
