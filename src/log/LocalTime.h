#pragma once
// The local wall-clock time, broken down to milliseconds.

#include <string>

struct LocalTime {
    int year = 0;
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

LocalTime localTimeNow();

// "%04d.%02d.%02d %02d:%02d:%02d.%03d", e.g. 2016.02.12 09:05:01.042.
std::wstring formatLogTime(const LocalTime& time);
