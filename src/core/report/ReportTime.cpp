/*
 * Formats the current local time, with milliseconds, as the fixed-width wide text the records
 * carry in their "time" field.
 */
#include "report/ReportWords.h"

#include "os/LocalTime.h"

#include <cwchar>

namespace report {

std::wstring timeNow()
{
    const LocalTime t = localTimeNow();
    wchar_t text[32];
    std::swprintf(text, sizeof(text) / sizeof(text[0]), L"%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    return text;
}

} // namespace report
