#include "cleaner/CServiceManager.h"

#include <windows.h>

namespace {

// Closes a service handle on every way out.
struct ServiceHandle {
    SC_HANDLE handle;
    explicit ServiceHandle(SC_HANDLE h) : handle(h) {}
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ~ServiceHandle()
    {
        if (handle)
            CloseServiceHandle(handle);
    }
};

SC_HANDLE openService(void* manager, const std::wstring& name, DWORD access)
{
    if (!manager)
        return nullptr;
    return OpenServiceW(static_cast<SC_HANDLE>(manager), name.c_str(), access);
}

} // namespace

CServiceManager::CServiceManager() : manager_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}

CServiceManager::~CServiceManager()
{
    if (manager_)
        CloseServiceHandle(static_cast<SC_HANDLE>(manager_));
}

bool CServiceManager::stopService(const std::wstring& name)
{
    ServiceHandle service(openService(manager_, name, SERVICE_STOP));
    if (!service.handle)
        return false;
    SERVICE_STATUS status = {};
    return ControlService(service.handle, SERVICE_CONTROL_STOP, &status) && status.dwCurrentState == SERVICE_STOPPED;
}

bool CServiceManager::isServiceStopped(const std::wstring& name)
{
    ServiceHandle service(openService(manager_, name, SERVICE_QUERY_STATUS));
    if (!service.handle)
        return false;
    SERVICE_STATUS status = {};
    return QueryServiceStatus(service.handle, &status) && status.dwCurrentState == SERVICE_STOPPED;
}

bool CServiceManager::deleteService(const std::wstring& name)
{
    ServiceHandle service(openService(manager_, name, DELETE));
    if (!service.handle)
        return false;
    return DeleteService(service.handle) != FALSE;
}

bool CServiceManager::uninstallService(const std::wstring& name)
{
    {
        ServiceHandle service(openService(manager_, name, SERVICE_QUERY_STATUS));
        if (!service.handle)
            return true;  // nothing left to remove
    }
    if (isServiceStopped(name) || stopService(name))
        return deleteService(name);
    return false;
}
