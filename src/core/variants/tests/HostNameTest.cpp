// Restored names that Windows would open as a device instead of a file.

#include "variants/HostName.h"

#include "testsupport/Narrow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::narrow;

TEST(HostName, ReservedDeviceNamesInEveryForm)
{
    struct Case {
        const wchar_t* name;
        bool reserved;
    };
    const Case cases[] = {
        {L"CON", true},
        {L"con.txt", true},
        {L"Prn.exe", true},
        {L"NUL .exe", true},
        {L"CON ", true},
        {L"AUX.  .x", true},
        {L"nul...", true},
        {L"COM0", true},
        {L"LPT0", true},
        {L"com9.dll", true},
        {L"lpt1  ", true},
        {L"COM\u00B9", true},
        {L"com\u00B2.exe", true},
        {L"LPT\u00B3 .txt", true},
        // Not devices: other digits, longer or shorter bases, text before.
        {L"COM10", false},
        {L"LPT", false},
        {L"COM\u2074", false},
        {L"CONSOLE.exe", false},
        {L" CON", false},
        {L"xNUL", false},
        {L"AUXX.exe", false},
        {L"host.exe", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isReservedDeviceName(c.name), c.reserved) << narrow(c.name);
}

TEST(HostName, ADeviceNameFromTheFieldGetsALeadingUnderscore)
{
    // "NUL .exe" in UTF-16 little-endian, then a NUL that ends the name.
    const std::wstring stored = L"NUL .exe";
    std::vector<uint8_t> field;
    for (const wchar_t c : stored + L'\0' + L"tail") {
        field.push_back(static_cast<uint8_t>(c & 0xFF));
        field.push_back(static_cast<uint8_t>(c >> 8));
    }
    EXPECT_EQ(hostNameFromField(field.data(), static_cast<uint32_t>(field.size() / 2)), L"_NUL .exe");
}

} // namespace
