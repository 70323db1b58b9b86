/*
 * Checks both overloads of escapeControlCharacters against tables of input and expected output.
 * The wide cases cover CR/LF, an escape sequence, NUL, both ends of the C0 and C1 ranges and a
 * lone surrogate. The UTF-8 cases cover a two-byte C1 character that is escaped, while invalid
 * bytes and cut pairs pass.
 */
#include "log/ControlEscape.h"

#include <gtest/gtest.h>

TEST(ControlEscape, EscapesEveryControlCharacterAndKeepsTheRest)
{
    const struct {
        std::wstring in;
        const wchar_t* out;
    } cases[] = {
        {L"C:\\T\\setup.exe", L"C:\\T\\setup.exe"},
        {L"a\r\n[2026.12.17 00:00:00.000] - forged", L"a<U+000D><U+000A>[2026.12.17 00:00:00.000] - forged"},
        {L"\x1b[2Jx", L"<U+001B>[2Jx"},
        {std::wstring(L"a\0b", 3), L"a<U+0000>b"},
        {L"\x7f\x80\x9f\xa0", L"<U+007F><U+0080><U+009F>\xa0"},
        {L"\x1f \x20", L"<U+001F>  "},
        {L"\xd800\x263a", L"\xd800\x263a"}, // a lone surrogate is no control character
        {L"", L""},
    };
    // The expected value is a const wchar_t*, so it cannot hold a NUL; the NUL input case expects
    // the visible escape instead.
    for (const auto& c : cases)
        EXPECT_EQ(escapeControlCharacters(c.in), c.out);
}

TEST(ControlEscape, Utf8TextKeepsMultiByteCharactersAndEscapesC1Pairs)
{
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"/mnt/win/setup.exe", "/mnt/win/setup.exe"},
        {"a\nb\r", "a<U+000A>b<U+000D>"},
        {"\xc2\x85x", "<U+0085>x"},                       // NEL
        {"\xc2\xa0\xe2\x98\xba", "\xc2\xa0\xe2\x98\xba"}, // no-break space and a smiley pass
        {"\xff\xc2", "\xff\xc2"},                         // invalid bytes pass; a cut pair at the end too
        {std::string("\0", 1), "<U+0000>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeControlCharacters(c.in), c.out);
}
