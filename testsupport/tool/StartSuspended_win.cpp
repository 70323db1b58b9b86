// morbane_start_suspended: starts a program with its main thread suspended,
// prints the new process id and exits, leaving the process so. The
// end-to-end suite runs a malware sample this way: a process of the threat
// whose code never runs.
//
//   morbane_start_suspended PROGRAM
//
// Exit code 0 when the process was created, 1 on a bad argument, 2 when
// CreateProcess failed.

#include "os/HandlesWin.h"

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fputs("usage: morbane_start_suspended PROGRAM\n", stderr);
        return 1;
    }
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &created)) {
        std::fprintf(stderr, "CreateProcess failed: %lu\n", GetLastError());
        return 2;
    }
    const UniqueKernelHandle process(created.hProcess);
    const UniqueKernelHandle thread(created.hThread);
    std::printf("%lu\n", created.dwProcessId);
    return 0;
}
