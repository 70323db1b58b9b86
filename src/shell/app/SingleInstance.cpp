#include "app/SingleInstance.h"

#include "os/HandlesWin.h"

#include <vector>

namespace {

// The mutexes live as long as the process: that is what keeps a second copy
// out.
std::vector<UniqueKernelHandle>& heldMutexes()
{
    static std::vector<UniqueKernelHandle> mutexes;
    return mutexes;
}

} // namespace

bool isAnotherInstanceRunning(const std::wstring& programName)
{
    const std::wstring name = programName + L"-1BAA765A-E44E-469e-B638-A16AFF961FF0";
    UniqueKernelHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    const DWORD error = GetLastError();
    if (mutex)
        heldMutexes().push_back(std::move(mutex));
    return error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
}
