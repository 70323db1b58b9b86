/*
 * Stops, queries and deletes Windows services through one service control manager handle, opened
 * with full access when the object is built. Each operation opens the named service through
 * openService with only the access right it needs, and the RAII handle closes it on return.
 * uninstallService combines the others: a probe, then an existing stop or a stop request, then
 * deletion.
 */
#include "cleaner/CServiceManager.h"

#include <windows.h>

namespace {

UniqueServiceHandle openService(const UniqueServiceHandle& manager, const std::wstring& name, DWORD access)
{
    // An empty handle when the manager could not be opened, so each operation that needs the
    // service returns false.
    if (!manager)
        return UniqueServiceHandle();
    return UniqueServiceHandle(OpenServiceW(manager.get(), name.c_str(), access));
}

} // namespace

CServiceManager::CServiceManager() : manager_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS))
{
}

bool CServiceManager::stopService(const std::wstring& name)
{
    const UniqueServiceHandle service = openService(manager_, name, SERVICE_STOP);
    if (!service)
        return false;
    SERVICE_STATUS status = {};
    // Only a service that already reports SERVICE_STOPPED in the returned status counts; a pending
    // stop gives false.
    return ControlService(service.get(), SERVICE_CONTROL_STOP, &status) && status.dwCurrentState == SERVICE_STOPPED;
}

bool CServiceManager::isServiceStopped(const std::wstring& name)
{
    const UniqueServiceHandle service = openService(manager_, name, SERVICE_QUERY_STATUS);
    if (!service)
        return false;
    SERVICE_STATUS status = {};
    return QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_STOPPED;
}

bool CServiceManager::deleteService(const std::wstring& name)
{
    const UniqueServiceHandle service = openService(manager_, name, DELETE);
    if (!service)
        return false;
    return DeleteService(service.get()) != FALSE;
}

bool CServiceManager::uninstallService(const std::wstring& name)
{
    {
        // Any failure to open the service, not only its absence, counts as removed; the probe
        // handle closes at the end of this block.
        const UniqueServiceHandle service = openService(manager_, name, SERVICE_QUERY_STATUS);
        if (!service)
            return true; // nothing left to remove
    }
    // A service already stopped skips the stop request.
    if (isServiceStopped(name) || stopService(name))
        return deleteService(name);
    return false;
}
