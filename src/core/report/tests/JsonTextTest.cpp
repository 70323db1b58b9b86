// JSON string literals of wide text, checked byte for byte.

#include "report/JsonText.h"

#include <gtest/gtest.h>

namespace {

std::wstring units(std::initializer_list<uint32_t> values)
{
    std::wstring text;
    for (const uint32_t v : values)
        text += static_cast<wchar_t>(v);
    return text;
}

TEST(JsonText, EscapesAndEncodes)
{
    struct Case {
        std::wstring text;
        const char* json;
    } cases[] = {
        {L"", "\"\""},
        {L"C:\\Incoming\\a \"b\".exe", "\"C:\\\\Incoming\\\\a \\\"b\\\".exe\""},
        {L"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {units({0x01, 0x1F, 0x7F}), "\"\\u0001\\u001f\\u007f\""},
        {units({0x2028, 0x2029}), "\"\\u2028\\u2029\""},
        {L"\u00e9\u4e2d", "\"\xC3\xA9\xE4\xB8\xAD\""},
        // A character past the BMP from its surrogate pair, whatever the
        // width of wchar_t.
        {units({0xD83D, 0xDE00}), "\"\xF0\x9F\x98\x80\""},
        // Surrogates without their partner keep their value as escapes.
        {units({'a', 0xD800}), "\"a\\ud800\""},
        {units({0xDC00, 'b'}), "\"\\udc00b\""},
        {units({0xDBFF, 0xD800, 0xDC00}), "\"\\udbff\xF0\x90\x80\x80\""},
        {units({0xDE00, 0xD83D}), "\"\\ude00\\ud83d\""},
        {units({0}), "\"\\u0000\""},
    };
    for (const Case& c : cases) {
        std::string out = "x";
        report::appendJsonString(out, c.text);
        EXPECT_EQ(out, std::string("x") + c.json);
    }
}

// Where wchar_t holds code points: one past the BMP is the same four bytes,
// one past Unicode becomes U+FFFD.
TEST(JsonText, CodePointsPastTheBmpAndPastUnicode)
{
    if (sizeof(wchar_t) < 4)
        GTEST_SKIP() << "wchar_t holds UTF-16 code units here";
    std::string out;
    report::appendJsonString(out, units({0x1F600, 0x110000, 'z'}));
    EXPECT_EQ(out, "\"\xF0\x9F\x98\x80\xEF\xBF\xBDz\"");
}

} // namespace
