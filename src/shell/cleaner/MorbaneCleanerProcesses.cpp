// The running processes whose program is the threat's: found in a process
// snapshot, then suspended or terminated with the native calls.

#include "cleaner/MorbaneCleaner.h"

#include "cleaner/NtProcessApi.h"
#include "cleaner/RunReport.h"
#include "console/ConsoleMessages.h"
#include "log/LogHex.h"
#include "paths/DevicePath.h"
#include "paths/PathText.h"
#include "paths/RemotePath.h"
#include "os/HandlesWin.h"
#include "platform/MappedImagePath.h"
#include "platform/Privileges.h"
#include "platform/SuspendProcess.h"
#include "platform/SystemFunction.h"
#include "platform/SystemPaths.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <vector>

namespace {

// Every right processAction uses on the handle it opens: terminating, suspending, and querying the
// process.
constexpr ACCESS_MASK kActionAccess = PROCESS_TERMINATE | PROCESS_SUSPEND_RESUME | PROCESS_QUERY_INFORMATION;
// Used only by processImagePath, to open a process just long enough to name its program.
constexpr DWORD kImagePathAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
// 1.5 seconds, relative (negative), in units of 100 ns.
constexpr LONGLONG kActionWait = -15000000;

// Gives an acted-on process up to 1.5 seconds before the walk over the snapshot moves on. The
// wait's own result is ignored, so a process still running afterwards is reported only by the
// status of the action itself.
void waitForProcess(HANDLE process)
{
    LARGE_INTEGER timeout;
    timeout.QuadPart = kActionWait;
    ZwWaitForSingleObject(process, FALSE, &timeout);
}

} // namespace

// With a pathFilter, only processes whose program is exactly that path match, and no file is
// judged, so a call made while a file is being cleaned leaves that file's look in place. With a
// null filter, each process with a local program that isMaliciousFile condemns matches. The result
// is false only when the snapshot, its first entry or the debug privilege fails. A failure on one
// process is logged and reported, and the walk goes on.
bool MorbaneCleaner::handleMalwareProcesses(ProcessAction action, const wchar_t* pathFilter)
{
    const SnapshotHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!Process32FirstW(snapshot.get(), &entry))
        return false;
    // Held until the function returns. Without it, processes of other users would not open, so
    // nothing is tried.
    const EnabledPrivilege debug(kDebugPrivilege);
    if (!debug.enabled())
        return false;

    const wchar_t* word = processActionWord(action);
    // The first entry is the system's idle process.
    while (Process32NextW(snapshot.get(), &entry)) {
        // Empty when the process could not be opened or named, for instance because it has already
        // exited; such a process is skipped without a log line.
        const std::wstring image = processImagePath(entry.th32ProcessID);
        if (image.empty())
            continue;
        // The file's own processes: the whole path, in any letter case.
        const bool matches = pathFilter ? isSamePathIgnoringCase(image, pathFilter) :
                                          !namesRemoteOrDevicePath(image) && isMaliciousFile(image);
        if (!matches)
            continue;
        logLine(kLogInfo, L"Found matching process: '" + image + L"', pid " + std::to_wstring(entry.th32ProcessID) +
                              L", parent " + std::to_wstring(entry.th32ParentProcessID));
        const int32_t status = processAction(entry, action);
        if (status < 0)
            logRecord(kLogError) << L"Process has NOT been " << word << L". Status: "
                                 << LogHex(static_cast<int64_t>(status)) << L"\r\n";
        else
            logLine(kLogInfo, std::wstring(L"Process has been ") + word + L" successfully.");
        report::EventRecord record;
        record.area = report::Area::Process;
        record.path = image;
        record.pid = entry.th32ProcessID;
        record.action = action == ProcessAction::Terminate ? reportword::kTerminate : reportword::kSuspend;
        record.result = status < 0 ? reportword::kFailed : reportword::kDone;
        if (status < 0) {
            // The NTSTATUS bits are kept as they are; an access-denied status, for example, is
            // recorded as 0xC0000022.
            record.error = static_cast<uint32_t>(status);
            theRunReport().tally().error();
        } else if (action == ProcessAction::Terminate) {
            theRunReport().tally().processEnded();
        }
        theRunReport().action(std::move(record));
    }
    return true;
}

// Returns the NTSTATUS of the open when the open fails, or else that of the action, so a negative
// value means nothing was done.
int32_t MorbaneCleaner::processAction(const tagPROCESSENTRY32W& entry, ProcessAction action)
{
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof(attributes);
    attributes.Attributes = OBJ_INHERIT;
    CLIENT_ID client{};
    // The process id travels in the handle-sized field that the native call expects.
    client.UniqueProcess = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(entry.th32ProcessID));
    client.UniqueThread = nullptr;
    HANDLE raw = nullptr;
    NTSTATUS status = ZwOpenProcess(&raw, kActionAccess, &attributes, &client);
    const UniqueKernelHandle process(raw);
    if (!NT_SUCCESS(status) || !process)
        return status;

    if (action == ProcessAction::Terminate)
        status = ZwTerminateProcess(process.get(), 1);
    else
        status = suspendProcess(process.get(), entry.th32ProcessID);
    if (NT_SUCCESS(status))
        waitForProcess(process.get());
    return status;
}

std::wstring MorbaneCleaner::processImagePath(uint32_t processId)
{
    // Looked up in ntdll at run time; without it, no process can be named.
    const auto query = systemFunction<ntproc::QueryInformationProcess>(L"ntdll.dll", "ZwQueryInformationProcess");
    if (!query)
        return std::wstring();
    const UniqueKernelHandle process(OpenProcess(kImagePathAccess, FALSE, processId));
    if (!process)
        return std::wstring();

    ULONG length = 0;
    // The first call passes no buffer, only to learn the size needed. The expected answer is a
    // length-mismatch status together with that length.
    const NTSTATUS sized = query(process.get(), ntproc::kProcessImageFileName, nullptr, 0, &length);
    // Windows 2000 cannot name a process's image: the file mapped at its base.
    if (sized == kStatusInvalidInfoClass) {
        const std::wstring mapped = mappedImagePath(process.get());
        return mapped.empty() ? mapped : deviceToDosPath(mapped);
    }
    // Any other answer, or a length too small to hold even the counted-string header, gives no
    // name.
    if (sized != kStatusInfoLengthMismatch || length < sizeof(UNICODE_STRING))
        return std::wstring();
    std::vector<unsigned char> buffer(length, 0);
    const NTSTATUS status = query(process.get(), ntproc::kProcessImageFileName, buffer.data(), length, &length);
    if (!NT_SUCCESS(status)) {
        // The failure is left as a Win32 code in the thread's last error.
        SetLastError(RtlNtStatusToDosError(status));
        return std::wstring();
    }
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    if (!name->Buffer)
        return std::wstring();
    // The text lies inside the buffer, behind the counted string.
    const unsigned char* text = reinterpret_cast<const unsigned char*>(name->Buffer);
    // A text pointer outside the returned block, or inside its header, is not read.
    if (text < buffer.data() + sizeof(UNICODE_STRING) || text > buffer.data() + buffer.size())
        return std::wstring();
    // The number of whole wide characters between the text and the end of the block. For example,
    // with a 72-byte block and a 16-byte header on 64-bit, this gives (72 − 16) / 2 = 28.
    const std::size_t room = (buffer.data() + buffer.size() - text) / sizeof(wchar_t);
    // Length counts bytes. It is clamped to the room in the block, and the next line stops at an
    // embedded null as well.
    const std::size_t counted = std::min<std::size_t>(name->Length / sizeof(wchar_t), room);
    const std::wstring path(name->Buffer, wcsnlen(name->Buffer, counted));
    // Turns the native device form of the path into its drive-letter form; an empty path stays
    // empty.
    return path.empty() ? path : deviceToDosPath(path);
}
