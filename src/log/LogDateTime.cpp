/*
 * Gives the log's timestamp text: the local time now, to milliseconds.
 */
#include "log/LogDateTime.h"
#include "log/LocalTime.h"

std::wstring LogDateTime::text() const
{
    return formatLogTime(localTimeNow());
}
