#pragma once
// A connection to the local service control manager. Each operation opens
// the service by name with the least access it needs and closes it again.

#include <string>

#include "os/HandlesWin.h"

class CServiceManager {
public:
    CServiceManager();
    virtual ~CServiceManager() = default;
    CServiceManager(const CServiceManager&) = delete;
    CServiceManager& operator=(const CServiceManager&) = delete;

    // True only when the stop control succeeded and the service reports it
    // has stopped; nothing waits for a pending stop.
    bool stopService(const std::wstring& name);
    bool isServiceStopped(const std::wstring& name);
    bool deleteService(const std::wstring& name);
    // True when the service is gone: it cannot be opened, or it is (or can
    // be) stopped and its deletion succeeds.
    bool uninstallService(const std::wstring& name);

private:
    UniqueServiceHandle manager_;
};
