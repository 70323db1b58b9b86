/*
 * Uses the reentrant localtime_r, so concurrent callers do not share one static result.
 */
#include "os/LocalTime.h"

bool toLocalCalendar(std::time_t seconds, std::tm& parts)
{
    return localtime_r(&seconds, &parts) != nullptr;
}
