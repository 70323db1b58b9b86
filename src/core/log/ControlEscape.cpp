/*
 * Replaces control characters (codes below 0x20, and 0x7F to 0x9F) with visible text of the form
 * <U+00XX>, and copies every other character unchanged. It has one version for wide strings and
 * one for UTF-8 byte strings. Both share the same test for what counts as a control and the same
 * escape writer. The UTF-8 version finds a C1 control by its two-byte encoding rather than by a
 * single code.
 */
#include "log/ControlEscape.h"

namespace {

bool isControl(unsigned code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// Writes exactly eight characters and uses only the low eight bits of code as two uppercase hex
// digits, so 0x1B becomes "<U+001B>". Every caller passes a value of at most 0x9F, so no bits are
// lost.
template <typename Out> void appendEscape(Out& out, unsigned code)
{
    static const char digits[] = "0123456789ABCDEF";
    const char text[] = {'<', 'U', '+', '0', '0', digits[(code >> 4) & 0xF], digits[code & 0xF], '>'};
    for (char c : text)
        out.push_back(static_cast<typename Out::value_type>(c));
}

} // namespace

std::wstring escapeControlCharacters(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (isControl(static_cast<unsigned>(c)))
            appendEscape(out, static_cast<unsigned>(c));
        else
            out.push_back(c);
    }
    return out;
}

std::string escapeControlCharacters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // C1 controls are two bytes in UTF-8: C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                appendEscape(out, next);
                ++i;
                continue;
            }
        }
        // The byte < 0x80 test limits single-byte escapes to C0 controls and DEL. Bytes 0x80 to
        // 0x9F are UTF-8 continuation bytes here and are copied untouched, so "\xC2\x85" becomes
        // "<U+0085>" only through the two-byte branch above.
        if (isControl(byte) && byte < 0x80)
            appendEscape(out, byte);
        else
            out.push_back(text[i]);
    }
    return out;
}
