/*
 * Builds a message by putting each value, in order, where the pattern has "{}".
 */
#include "engine/MessageText.h"

namespace engine {

std::wstring filled(const wchar_t* pattern, std::initializer_list<std::wstring> values)
{
    std::wstring text;
    const std::wstring* next = values.begin();
    for (const wchar_t* p = pattern; *p != L'\0'; ++p) {
        // For example, L"{} to {}" with one value x gives "x to {}".
        if (p[0] == L'{' && p[1] == L'}' && next != values.end()) {
            text += *next++;
            ++p;
            continue;
        }
        text += *p;
    }
    return text;
}

} // namespace engine
