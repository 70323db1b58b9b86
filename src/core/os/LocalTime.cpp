/*
 * Reads the system clock once, breaks it into local calendar fields plus milliseconds, and formats
 * such a time for log lines; a failed local conversion yields an all-zero LocalTime.
 */
#include "os/LocalTime.h"

#include <chrono>
#include <cwchar>
#include <ctime>

LocalTime localTimeNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto sinceEpoch = now.time_since_epoch();
    // The milliseconds past the whole second: 5123 ms since the epoch minus 5 s gives 123.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch) -
                    std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);

    std::tm parts{};
    if (!toLocalCalendar(seconds, parts))
        return LocalTime{};
    LocalTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    // to_time_t may round; the remainder then lies outside 0..999.
    const long long remainder = static_cast<long long>(ms.count());
    t.millisecond = remainder < 0 ? 0 : (remainder > 999 ? 999 : static_cast<int>(remainder));
    return t;
}

std::wstring formatLogTime(const LocalTime& time)
{
    wchar_t buffer[64];
    const int length =
        std::swprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), L"%04d.%02d.%02d %02d:%02d:%02d.%03d", time.year,
                      time.month, time.day, time.hour, time.minute, time.second, time.millisecond);
    // A failed or empty format result gives an empty string rather than a partial buffer.
    return length > 0 ? std::wstring(buffer, static_cast<std::size_t>(length)) : std::wstring();
}
