#include "platform/SuspendProcess.h"

#include "os/HandlesWin.h"
#include "platform/SystemFunction.h"
#include "os/NtStatus_win.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <unordered_set>
#include <vector>

namespace {

using SuspendProcessFunction = NTSTATUS(NTAPI*)(HANDLE);
constexpr DWORD kThreadAccess = THREAD_SUSPEND_RESUME | THREAD_QUERY_INFORMATION;
// Threads started while the others are being suspended need another look;
// a process that keeps starting them is not followed for ever.
constexpr int kSnapshotPasses = 8;

// What NtQueryInformationThread gives for ThreadBasicInformation.
struct ThreadBasic {
    NTSTATUS exitStatus;
    PVOID tebBaseAddress;
    CLIENT_ID clientId;
    ULONG_PTR affinityMask;
    LONG priority;
    LONG basePriority;
};

// The NT status that carries a Win32 error (facility 7, as NTSTATUS_FROM_WIN32).
NTSTATUS statusOfLastError()
{
    return static_cast<NTSTATUS>(0xC0070000u | (GetLastError() & 0xFFFF));
}

NTSTATUS ownerOf(HANDLE thread, DWORD& processId)
{
    ThreadBasic information{};
    const NTSTATUS status =
        NtQueryInformationThread(thread, ThreadBasicInformation, &information, sizeof information, nullptr);
    processId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(information.clientId.UniqueProcess));
    return status;
}

bool hasEnded(HANDLE thread)
{
    return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

// The threads this suspension has suspended, held so that their ids stay
// theirs; resumed when the suspension fails (an exception included).
class SuspendedThreads {
public:
    ~SuspendedThreads()
    {
        if (!kept_)
            for (const UniqueKernelHandle& thread : threads_)
                ResumeThread(thread.get());
    }
    bool has(DWORD id) const { return ids_.count(id) != 0; }
    // Listed before it is suspended, so that no allocation comes between.
    // A thread that ends meanwhile is passed over.
    NTSTATUS suspend(DWORD id, UniqueKernelHandle handle)
    {
        ids_.insert(id);
        threads_.push_back(std::move(handle));
        const HANDLE thread = threads_.back().get();
        if (SuspendThread(thread) != static_cast<DWORD>(-1))
            return kStatusSuccess;
        const NTSTATUS status = hasEnded(thread) ? kStatusSuccess : statusOfLastError();
        threads_.pop_back();
        ids_.erase(id);
        return status;
    }
    bool empty() const { return threads_.empty(); }
    void keep() { kept_ = true; }

private:
    std::vector<UniqueKernelHandle> threads_;
    std::unordered_set<DWORD> ids_;
    bool kept_ = false;
};

// One look at the process's threads. Sets `found` when it suspended one.
NTSTATUS suspendListed(DWORD processId, OpenThreadFunction openThread, SuspendedThreads& suspended, bool& found)
{
    found = false;
    const SnapshotHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return statusOfLastError();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != processId || suspended.has(entry.th32ThreadID))
            continue;
        UniqueKernelHandle thread(openThread(kThreadAccess, FALSE, entry.th32ThreadID));
        if (!thread) {
            // The thread has ended since the snapshot.
            if (GetLastError() == ERROR_INVALID_PARAMETER)
                continue;
            return statusOfLastError();
        }
        DWORD owner = 0;
        NTSTATUS status = ownerOf(thread.get(), owner);
        if (!NT_SUCCESS(status))
            return status;
        // The id was given to another process's thread, or the thread ended.
        if (owner != processId || hasEnded(thread.get()))
            continue;
        status = suspended.suspend(entry.th32ThreadID, std::move(thread));
        if (!NT_SUCCESS(status))
            return status;
        found = true;
    }
    return kStatusSuccess;
}

} // namespace

NTSTATUS suspendThreadsOf(DWORD processId, OpenThreadFunction openThread)
{
    if (!openThread)
        return kStatusProcedureNotFound;
    SuspendedThreads suspended;
    for (int pass = 0; pass < kSnapshotPasses; ++pass) {
        bool found = false;
        const NTSTATUS status = suspendListed(processId, openThread, suspended, found);
        if (!NT_SUCCESS(status))
            return status;
        if (!found) {
            // No thread at all: the process is ending.
            if (suspended.empty())
                return kStatusProcessIsTerminating;
            suspended.keep();
            return kStatusSuccess;
        }
    }
    return kStatusUnsuccessful;
}

NTSTATUS suspendProcess(HANDLE process, DWORD processId)
{
    const auto suspend = systemFunction<SuspendProcessFunction>(L"ntdll.dll", "ZwSuspendProcess");
    if (suspend)
        return suspend(process);
    return suspendThreadsOf(processId, systemFunction<OpenThreadFunction>(L"kernel32.dll", "OpenThread"));
}
