// Path conversion of the POSIX file layer.

#include "os/Utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ConvertsBothWays)
{
    struct Case {
        const wchar_t* wide;
        const char* utf8;
    } cases[] = {
        {L"", ""},
        {L"abc/def.exe", "abc/def.exe"},
        {L"\u00e9", "\xC3\xA9"},
        {L"\u4e2d", "\xE4\xB8\xAD"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(fileio::wideToUtf8(c.wide, out));
        EXPECT_EQ(out, c.utf8);
        EXPECT_EQ(fileio::utf8ToWide(c.utf8), c.wide);
    }
}

TEST(Utf8, RejectsWhatIsNotUnicode)
{
    std::string out;
    const wchar_t lone[] = {L'a', wchar_t(0xD800), 0};
    const wchar_t tooBig[] = {wchar_t(0x110000), 0};
    EXPECT_FALSE(fileio::wideToUtf8(lone, out));
    EXPECT_FALSE(fileio::wideToUtf8(tooBig, out));
    EXPECT_FALSE(fileio::wideToUtf8(nullptr, out));
    // A byte that cannot start a valid sequence becomes U+FFFD; decoding
    // goes on with the next byte.
    EXPECT_EQ(fileio::utf8ToWide("a\xFF"
                                 "b"),
              L"a\uFFFDb");
    EXPECT_EQ(fileio::utf8ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");
    EXPECT_EQ(fileio::utf8ToWide("x\xE4\xB8"), L"x\uFFFD\uFFFD");
    EXPECT_EQ(fileio::utf8ToWide("\xED\xA0\x80"), L"\uFFFD\uFFFD\uFFFD");
}

} // namespace
