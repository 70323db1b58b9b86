#include "cleaner/DisarmSystem.h"

#include "platform/FileSecurity.h"
#include "platform/fileio/ExtendedPath.h"

#include <windows.h>
#include <intrin.h>

DisarmSystem defaultDisarmSystem()
{
    DisarmSystem system;
    system.rename = [](const std::wstring& from, const std::wstring& to) -> uint32_t {
        // No MOVEFILE_REPLACE_EXISTING: a file that already bears the new
        // name must survive; the caller draws another name instead.
        if (MoveFileExW(extendedPath(from).c_str(), extendedPath(to).c_str(), 0))
            return 0;
        return GetLastError();
    };
    system.resetSecurity = [](const std::wstring& path) { return resetFileSecurity(path); };
    system.drawNumber = []() -> uint32_t { return static_cast<uint32_t>(__rdtsc() & 0xFFFF); };
    return system;
}
