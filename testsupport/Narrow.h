#pragma once
// Wide text as ASCII for test messages: anything outside ASCII shows as '?'.

#include <string>

namespace testsupport {

inline std::string narrow(const std::wstring& text)
{
    std::string result;
    for (const wchar_t c : text)
        result.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return result;
}

} // namespace testsupport
