/*
 * Checks the text and colour of each ILoggable value. The cases cover LogHex padding and sign
 * extension, the LogBoolean words, and LogHorizontalLine lengths, with zero and negative giving
 * empty text. They also cover ConsoleColor carrying only its attribute, formatLogTime's fixed
 * widths, and LogDateTime rendering the current time in that pattern.
 */
#include "log/ConsoleColor.h"
#include "os/LocalTime.h"
#include "log/LogBoolean.h"
#include "log/LogDateTime.h"
#include "log/LogHex.h"
#include "log/LogHorizontalLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

TEST(LogHex, PadsToEightDigitsAndShowsSignExtendedValuesInFull)
{
    const struct {
        int64_t value;
        const wchar_t* text;
    } cases[] = {
        {0, L"00000000"},
        {5, L"00000005"},
        {0x1234, L"00001234"},
        {0x7FFFFFFF, L"7FFFFFFF"},
        {static_cast<int32_t>(0x80000000u), L"FFFFFFFF80000000"},
        {static_cast<int32_t>(0xC0000022u), L"FFFFFFFFC0000022"},
        {int64_t(0xC0000022u), L"C0000022"}, // zero-extended stays eight digits
        {0x123456789LL, L"123456789"},
        {-1, L"FFFFFFFFFFFFFFFF"},
        {INT64_MIN, L"8000000000000000"},
        {0xABCDEFLL, L"00ABCDEF"},
    };
    for (const auto& c : cases) {
        // The digits come from the 64-bit two's-complement bits, and at most eight leading zeros
        // are cut, so 0x123456789 keeps nine digits and 0 keeps eight.
        EXPECT_EQ(LogHex(c.value).text(), c.text) << c.value;
        EXPECT_EQ(LogHex(c.value).colour(), 0u);
    }
}

TEST(LogBoolean, RendersTrueAndFalse)
{
    EXPECT_EQ(LogBoolean(true).text(), L"True");
    EXPECT_EQ(LogBoolean(false).text(), L"False");
    EXPECT_EQ(LogBoolean(true).colour(), 0u);
}

TEST(LogHorizontalLine, RendersDashesOfTheGivenLength)
{
    EXPECT_EQ(LogHorizontalLine(80).text(), std::wstring(80, L'-'));
    EXPECT_EQ(LogHorizontalLine(1).text(), L"-");
    EXPECT_EQ(LogHorizontalLine(0).text(), L"");
    // The constructor clamps a negative length to zero.
    EXPECT_EQ(LogHorizontalLine(-5).text(), L"");
    EXPECT_EQ(LogHorizontalLine(80).colour(), 0u);
}

TEST(ConsoleColor, HasNoTextAndCarriesItsAttribute)
{
    EXPECT_EQ(ConsoleColor(12).text(), L"");
    EXPECT_EQ(ConsoleColor(12).colour(), 12u);
    // 0xFFFF checks that colour() returns the attribute unchanged.
    EXPECT_EQ(ConsoleColor(0xFFFF).colour(), 0xFFFFu);
}

TEST(LogTime, FormatsWithFixedWidths)
{
    const struct {
        LocalTime time;
        const wchar_t* text;
    } cases[] = {
        {{2016, 2, 12, 9, 5, 1, 42}, L"2016.02.12 09:05:01.042"},
        {{1999, 12, 31, 23, 59, 59, 999}, L"1999.12.31 23:59:59.999"},
        {{2026, 1, 1, 0, 0, 0, 0}, L"2026.01.01 00:00:00.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatLogTime(c.time), c.text);
}

TEST(LogDateTime, RendersTheCurrentLocalTime)
{
    const LogDateTime now;
    const std::wstring text = now.text();
    // Only the shape is checked, since the value changes.
    EXPECT_TRUE(std::regex_match(text, std::wregex(L"\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}"))) << text;
    EXPECT_EQ(now.colour(), 0u);

    const LocalTime t = localTimeNow();
    // Plain range checks on localTimeNow's fields.
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.millisecond, 0);
    EXPECT_LE(t.millisecond, 999);
}
