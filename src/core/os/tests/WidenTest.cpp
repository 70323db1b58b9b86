/*
 * Checks that widen decodes ASCII and two-, three- and four-byte UTF-8 sequences, and keeps
 * embedded NULs.
 */
#include "os/Widen.h"

#include <gtest/gtest.h>

TEST(Widen, ConvertsUtf8ToWideText)
{
    EXPECT_EQ(widen(""), L"");
    EXPECT_EQ(widen("C:\\x.exe"), L"C:\\x.exe");
    EXPECT_EQ(widen("\xC3\xA9\xE2\x82\xAC"), L"\u00E9\u20AC");
    EXPECT_EQ(widen("\xF0\x9F\x98\x80"), L"\U0001F600");
    EXPECT_EQ(widen(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}
