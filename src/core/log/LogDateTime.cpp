/*
 * Formats the current local time each time it is rendered.
 */
#include "log/LogDateTime.h"
#include "os/LocalTime.h"

std::wstring LogDateTime::text() const
{
    return formatLogTime(localTimeNow());
}
