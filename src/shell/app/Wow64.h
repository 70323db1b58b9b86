#pragma once
// Running as a 32-bit process on 64-bit Windows, and switching off the file
// system redirection that WoW64 applies to the system directories.

#include <windows.h>

// IsWow64Process on the current process; false when the function is missing,
// the process cannot be opened or the call fails.
bool isWow64Process();

// Sets the process-wide isWow64 fact and, under WoW64, the native program
// folders; runs once, right after the log opens.
void setUpEnvironment();

// Gives ProgramFiles and CommonProgramFiles the values of ProgramW6432 and
// CommonProgramW6432, where those are set. WoW64 hands a 32-bit process the
// 32-bit folders under the first two names, but the registry entries this
// program examines are expanded by the system's 64-bit side (the shell, the
// service manager), with the native folders.
void useNativeProgramFolders();

// Redirection stays off while the guard lives (also during unwinding).
class Wow64FsRedirectionGuard {
public:
    Wow64FsRedirectionGuard();
    ~Wow64FsRedirectionGuard();
    Wow64FsRedirectionGuard(const Wow64FsRedirectionGuard&) = delete;
    Wow64FsRedirectionGuard& operator=(const Wow64FsRedirectionGuard&) = delete;

    bool redirectionDisabled() const { return disabled_; }

private:
    using RevertFunction = BOOL(WINAPI*)(PVOID);

    bool wow64_;
    bool disabled_ = false;
    PVOID savedState_ = nullptr;
    RevertFunction revert_ = nullptr;
};
