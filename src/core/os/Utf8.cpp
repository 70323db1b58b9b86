/*
 * Converts between wide strings and UTF-8 for both 16-bit wchar_t (surrogate pairs) and 32-bit
 * wchar_t. wideToUtf8 is strict and fails on any unpaired surrogate or value past U+10FFFF, so a
 * path reaches the system exactly or not at all; wideToUtf8Shown and utf8ToWide never fail and put
 * U+FFFD in place of what they cannot decode. appendUtf8 and appendWide do the encoding for all
 * three.
 */
#include "os/Utf8.h"

#include <cstdint>

namespace fileio {

namespace {

// Picks one to four bytes by range: U+00E9 gives 0xC3 0xA9.
void appendUtf8(uint32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

void appendWide(uint32_t cp, std::wstring& out)
{
    // Where wchar_t has 16 bits a code point above U+FFFF becomes a surrogate pair: U+1F600 gives
    // D83D DE00.
    if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
        cp -= 0x10000;
        out += wchar_t(0xD800 | (cp >> 10));
        out += wchar_t(0xDC00 | (cp & 0x3FF));
    } else {
        out += wchar_t(cp);
    }
}

} // namespace

std::string wideToUtf8Shown(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = uint32_t(text[i]);
        // Keeps only the 16 bits of a unit so a sign-extended value cannot pass the range tests.
        if (sizeof(wchar_t) == 2)
            cp &= 0xFFFF;
        const uint32_t next = i + 1 < text.size() ? uint32_t(text[i + 1]) : 0;
        if (cp >= 0xD800 && cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            cp = 0xFFFD;
        }
        appendUtf8(cp, out);
    }
    return out;
}

bool wideToUtf8(const wchar_t* text, std::string& out)
{
    out.clear();
    if (!text)
        return false;
    for (const wchar_t* p = text; *p; ++p) {
        uint32_t cp = uint32_t(*p);
        if (sizeof(wchar_t) == 2)
            cp &= 0xFFFF;
        // A high surrogate must be followed by a low one; a terminator after it reads as 0 and
        // fails the conversion. With 32-bit wchar_t any surrogate value fails in the next branch.
        if (cp >= 0xD800 && cp <= 0xDBFF && sizeof(wchar_t) == 2) {
            uint32_t low = uint32_t(p[1]) & 0xFFFF;
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++p;
        } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        appendUtf8(cp, out);
    }
    return true;
}

std::wstring utf8ToWide(const std::string& text)
{
    std::wstring out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        uint32_t cp;
        size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            appendWide(0xFFFD, out);
            ++i;
            continue;
        }
        // The lead byte's continuation bytes must all lie inside the string; a truncated sequence
        // at the end becomes U+FFFD.
        bool ok = i + extra < n; // all continuation bytes present
        for (size_t k = 1; ok && k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and values past U+10FFFF. C0 80 decodes to 0, below
        // the two-byte minimum 0x80; since only the lead byte is skipped, the stray 80 then gives
        // a second U+FFFD.
        if (ok && (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            appendWide(0xFFFD, out);
            ++i;
            continue;
        }
        appendWide(cp, out);
        i += extra + 1;
    }
    return out;
}

} // namespace fileio
