// Where Windows 2000 differs from the later releases: each function the
// program looks up by name made missing (MissingSystemFunction) and its
// fallback compared with what the function itself does, and the registry
// view flags left out where there are no views.

#include "platform/MappedImagePath.h"
#include "platform/RegistryView.h"
#include "platform/ReopenFile.h"
#include "platform/SuspendProcess.h"
#include "platform/SystemFunction.h"
#include "os/NtStatus_win.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>
#include <windows.h>
#include <winternl.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr const wchar_t* kHelperVariable = L"MORBANE_PLATFORM_THREADS_HELPER";
constexpr NTSTATUS kStatusOfAccessDenied = static_cast<NTSTATUS>(0xC0070005);

TEST(SystemFunction, FindsALoadedModulesFunctionUntilItIsMadeMissing)
{
    const FARPROC real = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount");
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(systemFunctionAddress(L"kernel32.dll", "GetTickCount"), real);
    {
        const MissingSystemFunction missing("GetTickCount");
        const MissingSystemFunction twice("GetTickCount");
        EXPECT_EQ(systemFunctionAddress(L"kernel32.dll", "GetTickCount"), nullptr);
    }
    EXPECT_EQ(systemFunctionAddress(L"kernel32.dll", "GetTickCount"), real);
    EXPECT_EQ(systemFunctionAddress(L"kernel32.dll", "NoSuchFunction"), nullptr);
    // A module the program has not loaded is not loaded for it.
    EXPECT_EQ(systemFunctionAddress(L"morbane-no-such.dll", "GetTickCount"), nullptr);
}

// Windows 2000 refuses an open that asks for a registry view; where there are
// no views (a 32-bit Windows) the flags are left out.
TEST(RegistryView, TheViewFlagsAreGivenOnlyWhereThereAreViews)
{
    struct Case {
        ACCESS_MASK access;
        bool hasViews;
        ACCESS_MASK given;
    };
    for (const Case c : {Case{0x20119, true, 0x20119}, Case{0x20219, true, 0x20219}, Case{0x3011F, true, 0x3011F},
                         Case{0x20119, false, 0x20019}, Case{0x3021F, false, 0x3001F}, Case{0x80100, false, 0x80000},
                         Case{0x20019, false, 0x20019}})
        EXPECT_EQ(keyAccessFor(c.access, c.hasViews), c.given) << std::hex << c.access;
    // A 64-bit program always has them.
    EXPECT_EQ(keyAccess(0x20219), sizeof(void*) == 8 ? 0x20219u : keyAccessFor(0x20219, false));
}

// --- ReOpenFile, and NtCreateFile relative to the handle without it -------

class ReopenFile : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        folder_ = std::wstring(temp) + L"morbane-reopen-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
        write(path(L"looked-at.exe"), "looked at");
        if (!GetParam())
            missing_ = std::make_unique<MissingSystemFunction>("ReOpenFile");
    }
    void TearDown() override
    {
        missing_.reset();
        for (const wchar_t* name : {L"looked-at.exe", L"moved.exe"})
            DeleteFileW(path(name).c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    std::wstring path(const wchar_t* name) const { return folder_ + L"\\" + name; }
    static void write(const std::wstring& path, const std::string& text)
    {
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        CloseHandle(file);
    }
    // As the cleaner looks at a file: attributes only.
    static UniqueKernelHandle look(const std::wstring& path)
    {
        const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return UniqueKernelHandle(file == INVALID_HANDLE_VALUE ? nullptr : file);
    }
    static std::string content(HANDLE file)
    {
        char buffer[64];
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr))
            return "(read failed)";
        return std::string(buffer, read);
    }

    std::wstring folder_;
    std::unique_ptr<MissingSystemFunction> missing_;
};

// Wine opens a file again by the name its handle was opened with, so the
// file moved away and another put in its place cannot be told apart here;
// what can be seen is the same file opened with the access asked for.
TEST_P(ReopenFile, OpensTheHeldFileWithTheAccessAskedFor)
{
    const UniqueKernelHandle held = look(path(L"looked-at.exe"));
    ASSERT_TRUE(held);
    const UniqueKernelHandle reopened = reopenFile(held.get(), FILE_READ_DATA | FILE_WRITE_DATA | DELETE, kShareAll);
    ASSERT_TRUE(reopened) << GetLastError();
    BY_HANDLE_FILE_INFORMATION a, b;
    ASSERT_TRUE(GetFileInformationByHandle(held.get(), &a));
    ASSERT_TRUE(GetFileInformationByHandle(reopened.get(), &b));
    EXPECT_EQ(a.nFileIndexLow, b.nFileIndexLow);
    EXPECT_EQ(a.nFileIndexHigh, b.nFileIndexHigh);
    EXPECT_EQ(content(reopened.get()), "looked at");
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(reopened.get(), " and changed", 12, &written, nullptr));
    // Not more than asked for.
    const UniqueKernelHandle readOnly = reopenFile(held.get(), FILE_READ_DATA, kShareAll);
    ASSERT_TRUE(readOnly) << GetLastError();
    EXPECT_FALSE(WriteFile(readOnly.get(), "x", 1, &written, nullptr));
    EXPECT_EQ(content(readOnly.get()), "looked at and changed");
}

TEST_P(ReopenFile, FailsWithTheSystemErrorWhereTheFileCannotBeOpenedSo)
{
    const UniqueKernelHandle held = look(path(L"looked-at.exe"));
    ASSERT_TRUE(held);
    {
        // Another opener that shares neither writing nor deleting.
        const HANDLE other = CreateFileW(path(L"looked-at.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        SetLastError(0);
        EXPECT_FALSE(reopenFile(held.get(), DELETE, kShareAll));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        CloseHandle(other);
    }
    // What the reopened handle shares, others get no more of.
    const UniqueKernelHandle exclusive = reopenFile(held.get(), FILE_READ_DATA, 0);
    ASSERT_TRUE(exclusive) << GetLastError();
    EXPECT_FALSE(reopenFile(held.get(), FILE_READ_DATA, kShareAll));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    SetLastError(0);
    EXPECT_FALSE(reopenFile(nullptr, FILE_READ_DATA, kShareAll));
    EXPECT_NE(GetLastError(), 0u);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutReOpenFile, ReopenFile, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ReOpenFile" : "NtCreateFileRelative";
                         });

// --- ZwSuspendProcess, and thread by thread without it -------------------

DWORD WINAPI idleThread(void*)
{
    Sleep(INFINITE);
    return 0;
}

// Does nothing in a normal run; started by the suspension tests with the
// variable set, it idles in four threads until it is terminated.
TEST(SuspendProcessHelper, IdlesInFourThreadsWhenStartedByTheSuspensionTests)
{
    if (GetEnvironmentVariableW(kHelperVariable, nullptr, 0) == 0)
        return;
    for (int i = 0; i < 3; ++i)
        CloseHandle(CreateThread(nullptr, 0, &idleThread, nullptr, 0, nullptr));
    Sleep(120000);
}

class SuspendProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t self[MAX_PATH];
        ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
        std::wstring commandLine =
            L"\"" + std::wstring(self) +
            L"\" --gtest_filter=SuspendProcessHelper.IdlesInFourThreadsWhenStartedByTheSuspensionTests";
        ASSERT_TRUE(SetEnvironmentVariableW(kHelperVariable, L"1"));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        const BOOL started =
            CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &helper_);
        SetEnvironmentVariableW(kHelperVariable, nullptr);
        ASSERT_TRUE(started);
        CloseHandle(helper_.hThread);
        helper_.hThread = nullptr;
        process_.reset(helper_.hProcess);
        // Until its threads are there.
        for (int i = 0; i < 100 && suspendCounts().size() < 4; ++i)
            Sleep(100);
        ASSERT_GE(suspendCounts().size(), 4u);
    }
    void TearDown() override
    {
        if (process_) {
            TerminateProcess(process_.get(), 2);
            WaitForSingleObject(process_.get(), 5000);
        }
    }

    // The suspend count of each of the helper's threads.
    std::vector<DWORD> suspendCounts() const
    {
        std::vector<DWORD> counts;
        const SnapshotHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
            if (entry.th32OwnerProcessID != helper_.dwProcessId)
                continue;
            const UniqueKernelHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
            const DWORD previous = thread ? SuspendThread(thread.get()) : static_cast<DWORD>(-1);
            if (previous != static_cast<DWORD>(-1))
                ResumeThread(thread.get());
            counts.push_back(previous);
        }
        return counts;
    }
    static std::vector<DWORD> all(std::size_t size, DWORD count) { return std::vector<DWORD>(size, count); }

    PROCESS_INFORMATION helper_{};
    UniqueKernelHandle process_;
};

TEST_F(SuspendProcess, WithoutZwSuspendProcessEveryThreadIsSuspended)
{
    const std::size_t threads = suspendCounts().size();
    {
        const MissingSystemFunction missing("ZwSuspendProcess");
        ASSERT_EQ(suspendProcess(process_.get(), helper_.dwProcessId), 0);
    }
    EXPECT_EQ(suspendCounts(), all(threads, 1));
    // The same as ZwSuspendProcess does.
    ASSERT_EQ(suspendProcess(process_.get(), helper_.dwProcessId), 0);
    EXPECT_EQ(suspendCounts(), all(threads, 2));
}

int threadsOpened = 0;

// Opens the first two threads, then is refused.
HANDLE WINAPI openTwoThreads(DWORD access, BOOL inherit, DWORD threadId)
{
    if (++threadsOpened > 2) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return OpenThread(access, inherit, threadId);
}

TEST_F(SuspendProcess, AThreadThatCannotBeSuspendedLeavesEveryThreadRunning)
{
    const std::size_t threads = suspendCounts().size();
    threadsOpened = 0;
    EXPECT_EQ(suspendThreadsOf(helper_.dwProcessId, &openTwoThreads), kStatusOfAccessDenied);
    EXPECT_EQ(suspendCounts(), all(threads, 0));
}

TEST_F(SuspendProcess, WithoutOpenThreadTooNothingIsSuspendedAndTheStatusSaysWhy)
{
    const std::size_t threads = suspendCounts().size();
    const MissingSystemFunction noSuspend("ZwSuspendProcess");
    const MissingSystemFunction noOpen("OpenThread");
    EXPECT_EQ(suspendProcess(process_.get(), helper_.dwProcessId), kStatusProcedureNotFound);
    EXPECT_EQ(suspendCounts(), all(threads, 0));
}

// Windows 2000 has no ProcessImageFileName; the name of the file mapped at
// the image base is the one that query gives where it exists.
TEST_F(SuspendProcess, TheMappedImageIsTheProgramTheSystemNames)
{
    const UniqueKernelHandle query(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, helper_.dwProcessId));
    ASSERT_TRUE(query);
    std::vector<ULONG_PTR> buffer(0x10000 / sizeof(ULONG_PTR));
    ULONG length = 0;
    ASSERT_EQ(NtQueryInformationProcess(query.get(), static_cast<PROCESSINFOCLASS>(27), buffer.data(),
                                        static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR)), &length),
              0);
    const auto* named = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    const std::wstring imageName(named->Buffer, named->Length / sizeof(wchar_t));
    ASSERT_FALSE(imageName.empty());
    EXPECT_EQ(mappedImagePath(query.get()), imageName);
    // Without the right to read its memory, nothing.
    const UniqueKernelHandle limited(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, helper_.dwProcessId));
    ASSERT_TRUE(limited);
    EXPECT_TRUE(mappedImagePath(limited.get()).empty());
}

TEST_F(SuspendProcess, AProcessWithoutThreadsIsEnding)
{
    // No process has this id (ids are multiples of four).
    EXPECT_EQ(suspendThreadsOf(0x7FFFFFF1, &OpenThread), kStatusProcessIsTerminating);
}

} // namespace
