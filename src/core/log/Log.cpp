#include "log/Log.h"

// Both are constant-initialised, so they are usable from any static
// initialiser elsewhere.
LogFile theLog;
const LogDateTime theLogTime;

ILogger& logRecord(const wchar_t* level)
{
    ILogger& log = theLog;
    log << L"[" << theLogTime << L"] - ";
    if (level && *level)
        log << level;
    return log;
}
