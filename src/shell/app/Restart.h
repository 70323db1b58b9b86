#pragma once
// Restarting Windows once cleaning has finished.

#include <windows.h>

#include <string>

using InitiateShutdownFunction = BOOL(WINAPI*)(LPWSTR, LPWSTR, DWORD, BOOL, BOOL, DWORD);

// The two system calls a restart takes; tests put their own in.
struct RestartSystem {
    bool (*enablePrivilege)(const std::wstring& name);
    InitiateShutdownFunction initiateShutdown;
};

// Planned; operating system; security fix.
constexpr DWORD kRestartReason = 0x80020012;

// Set to "1" in the environment, the program logs that it would restart and
// leaves Windows running (the end-to-end tests run the real program).
constexpr const wchar_t* kNoRestartVariable = L"MORBANE_TEST_NO_RESTART";

// Enables the shutdown privilege and asks for an immediate restart of the
// local machine without closing applications by force. True when the
// privilege was enabled and the request succeeded or a shutdown is already
// in progress.
bool restartWindows(const RestartSystem& system);

// InitiateSystemShutdownW with the arguments of InitiateSystemShutdownExW but
// the reason code, which Windows 2000 does not take.
BOOL WINAPI shutdownWithoutReason(LPWSTR machine, LPWSTR message, DWORD timeout, BOOL forceClose, BOOL reboot,
                                  DWORD reason);

// The real system calls (InitiateSystemShutdownExW where this Windows has it,
// XP on, else shutdownWithoutReason), or a stand-in for the restart that only
// logs when the value of the variable above is "1".
RestartSystem restartSystemFor(const std::wstring& noRestartValue);

// With restartSystemFor the process's value of the variable.
bool restartWindows();
