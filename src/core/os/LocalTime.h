#pragma once
// The local wall-clock time, broken down to milliseconds.

#include <ctime>
#include <string>

struct LocalTime {
    int year = 0;
    int month = 0; // 1 to 12
    int day = 0;   // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

LocalTime localTimeNow();

// The system's conversion of a calendar time to local time (localtime_r,
// localtime_s); false when it fails.
bool toLocalCalendar(std::time_t seconds, std::tm& parts);

// "%04d.%02d.%02d %02d:%02d:%02d.%03d", e.g. 2016.02.12 09:05:01.042.
std::wstring formatLogTime(const LocalTime& time);
