#include "log/LogHex.h"

LogHex::LogHex(int64_t value)
{
    static const wchar_t hex[] = L"0123456789ABCDEF";
    // Sixteen digits at most, then cut the leading zeros down to eight.
    wchar_t full[16];
    uint64_t bits = static_cast<uint64_t>(value);
    for (int i = 15; i >= 0; --i) {
        full[i] = hex[bits & 0xF];
        bits >>= 4;
    }
    int first = 0;
    while (first < 8 && full[first] == L'0')
        ++first;
    int length = 0;
    for (int i = first; i < 16; ++i)
        digits_[length++] = full[i];
    digits_[length] = L'\0';
}

std::wstring LogHex::text() const
{
    return std::wstring(digits_);
}
