/*
 * Restarts Windows through a RestartSystem, a pair of function pointers for enabling a privilege
 * and starting the shutdown, so callers can pass their own. restartSystemFor picks the shutdown
 * call at run time. It falls back to a wrapper that drops the reason argument, and uses a function
 * that only logs when the variable's value is "1". The parameterless restartWindows joins the two.
 */
#include "app/Restart.h"

#include "console/ConsoleMessages.h"
#include "paths/Environment.h"
#include "platform/Privileges.h"
#include "platform/SystemFunction.h"
#include "platform/SystemPaths.h"

namespace {

BOOL WINAPI logInsteadOfShutdown(LPWSTR, LPWSTR, DWORD, BOOL, BOOL, DWORD)
{
    logLine(kLogInfo, L"Restart not requested: MORBANE_TEST_NO_RESTART is set.");
    return TRUE;
}

} // namespace

BOOL WINAPI shutdownWithoutReason(LPWSTR machine, LPWSTR message, DWORD timeout, BOOL forceClose, BOOL reboot, DWORD)
{
    return InitiateSystemShutdownW(machine, message, timeout, forceClose, reboot);
}

bool restartWindows(const RestartSystem& system)
{
    if (!system.enablePrivilege(kShutdownPrivilege))
        return false;
    if (system.initiateShutdown(nullptr, nullptr, 0, FALSE, TRUE, kRestartReason))
        return true;
    // A refused request still counts as a restart when Windows reports that a shutdown is already
    // under way.
    return GetLastError() == ERROR_SHUTDOWN_IN_PROGRESS;
}

RestartSystem restartSystemFor(const std::wstring& noRestartValue)
{
    auto initiateShutdown = systemFunction<InitiateShutdownFunction>(L"advapi32.dll", "InitiateSystemShutdownExW");
    RestartSystem system{&enablePrivilege, initiateShutdown ? initiateShutdown : &shutdownWithoutReason};
    if (noRestartValue == L"1")
        system.initiateShutdown = &logInsteadOfShutdown;
    return system;
}

bool restartWindows()
{
    return restartWindows(restartSystemFor(getEnvironmentVariable(kNoRestartVariable)));
}
