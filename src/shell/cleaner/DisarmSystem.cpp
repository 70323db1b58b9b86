#include "cleaner/DisarmSystem.h"

#include "cleaner/LookedAtFile.h"
#include "platform/FileSecurityWin.h"
#include "paths/PathText.h"
#include "os/FolderFiles.h"
#include "base/TimeStampCounter.h"

#include <windows.h>

DisarmSystem defaultDisarmSystem()
{
    DisarmSystem system;
    system.rename = [](const LookedAtFile& file, const std::wstring& to) -> uint32_t {
        // The new name stays in the folder that was looked at.
        if (directoryOf(to) != directoryOf(file.path()))
            return ERROR_PATH_NOT_FOUND;
        const UniqueKernelHandle renamed = file.reopen(DELETE);
        if (!renamed)
            return GetLastError();
        // Never replacing: a file that already bears the new name must
        // survive; the caller draws another name instead.
        if (fileio::renameIn(file.folder(), renamed.get(), lastComponentOf(file.path()), lastComponentOf(to)))
            return 0;
        return GetLastError();
    };
    system.resetSecurity = [](const LookedAtFile& file) {
        const UniqueKernelHandle opened = file.reopen(WRITE_DAC);
        return opened && resetFileSecurity(opened.get());
    };
    system.drawNumber = []() -> uint32_t { return static_cast<uint32_t>(readTimeStampCounter() & 0xFFFF); };
    return system;
}
