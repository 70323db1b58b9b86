/*
 * Detects whether the process runs under WoW64 and adjusts for it. setUpEnvironment stores the
 * result in isWow64 and points the program-folder variables at the native folders.
 * Wow64FsRedirectionGuard turns file system redirection off for its lifetime. Each kernel32
 * function is looked up at run time, so a missing one means no WoW64 handling.
 */
#include "app/Wow64.h"

#include "paths/Environment.h"
#include "os/HandlesWin.h"
#include "platform/SystemFunction.h"
#include "platform/SystemPaths.h"
#include "platform/Wow64Process.h"

bool isWow64Process()
{
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    const auto query = systemFunction<IsWow64ProcessFunction>(L"kernel32.dll", "IsWow64Process");
    if (!query)
        return false;
    // A process that cannot be opened is reported as not WoW64.
    const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId()));
    if (!process)
        return false;
    BOOL wow64 = FALSE;
    return query(process.get(), &wow64) && wow64;
}

void useNativeProgramFolders()
{
    struct Folder {
        const wchar_t* name;
        const wchar_t* nativeName;
    };
    static constexpr Folder kFolders[] = {
        {L"ProgramFiles", L"ProgramW6432"},
        {L"CommonProgramFiles", L"CommonProgramW6432"},
    };
    for (const Folder& folder : kFolders) {
        const std::wstring native = getEnvironmentVariable(folder.nativeName);
        // An empty value leaves the variable as WoW64 set it.
        if (!native.empty())
            SetEnvironmentVariableW(folder.name, native.c_str());
    }
}

void setUpEnvironment()
{
    isWow64 = isWow64Process();
    if (isWow64)
        useNativeProgramFolders();
}

Wow64FsRedirectionGuard::Wow64FsRedirectionGuard() : wow64_(isWow64Process())
{
    if (!wow64_)
        return;
    using DisableFunction = BOOL(WINAPI*)(PVOID*);
    const auto disable = systemFunction<DisableFunction>(L"kernel32.dll", "Wow64DisableWow64FsRedirection");
    revert_ = systemFunction<RevertFunction>(L"kernel32.dll", "Wow64RevertWow64FsRedirection");
    // disabled_ becomes true only when both functions exist and the disable call succeeded, so the
    // destructor reverts only a state it changed.
    if (disable && revert_ && disable(&savedState_))
        disabled_ = true;
}

Wow64FsRedirectionGuard::~Wow64FsRedirectionGuard()
{
    if (wow64_ && revert_ && disabled_ && revert_(savedState_))
        disabled_ = false;
}
