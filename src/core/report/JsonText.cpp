#include "report/JsonText.h"

#include <cstdint>

namespace report {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendEscape(std::string& out, uint32_t unit)
{
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHexDigits[(unit >> shift) & 0xF];
}

// Picks the UTF-8 length by range, so U+20AC gives the bytes E2 82 AC. Callers pass only values up
// to 0x10FFFF and never a lone surrogate.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isHigh(uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLow(uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

void appendJsonString(std::string& out, const std::wstring& text)
{
    out += '"';
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i) {
        uint32_t cp = static_cast<uint32_t>(text[i]);
        switch (cp) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        // U+2028 and U+2029 are escaped as well, so the output never carries these two separators
        // raw.
        if (cp < 0x20 || cp == 0x7F || cp == 0x2028 || cp == 0x2029) {
            appendEscape(out, cp);
            continue;
        }
        // A pair is joined only when the next unit is a low surrogate. For example D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and `++i` consumes the low unit.
        if (isHigh(cp) && i + 1 < size && isLow(static_cast<uint32_t>(text[i + 1]))) {
            const uint32_t low = static_cast<uint32_t>(text[++i]);
            appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
            continue;
        }
        if (isHigh(cp) || isLow(cp)) {
            appendEscape(out, cp);
            continue;
        }
        // Only a 32-bit `wchar_t` can hold such a value; it is replaced by U+FFFD rather than
        // encoded.
        if (cp > 0x10FFFF)
            cp = 0xFFFD;
        appendUtf8(out, cp);
    }
    out += '"';
}

} // namespace report
