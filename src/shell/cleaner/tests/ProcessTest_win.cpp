// Malware processes: a helper process that the test starts from a copy of
// this test program is found, suspended and terminated.

#include "cleaner/tests/CleanerArea_win.h"

#include "os/HandlesWin.h"
#include "platform/SystemFunction.h"

#include <tlhelp32.h>

#include <cstdlib>
#include <cwctype>

namespace {

using namespace cleanertest;

constexpr const wchar_t* kHelperVariable = L"MORBANE_CLEANER_HELPER";

// In a normal run this does nothing; started by the process test with the
// variable set, the program idles until it is terminated.
TEST(CleanerProcessHelper, IdlesWhenStartedByTheProcessTest)
{
    if (GetEnvironmentVariableW(kHelperVariable, nullptr, 0) == 0)
        return;
    Sleep(120000);
}

class Processes : public CleanerArea {
protected:
    void SetUp() override
    {
        wchar_t self[MAX_PATH];
        ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
        const std::wstring copy = folder(L"bin") + L"\\helper.exe";
        ASSERT_TRUE(CopyFileW(self, copy.c_str(), TRUE));
        wchar_t longForm[MAX_PATH];
        ASSERT_GT(GetLongPathNameW(copy.c_str(), longForm, MAX_PATH), 0u);
        helperPath_ = longForm;

        std::wstring commandLine =
            L"\"" + helperPath_ + L"\" --gtest_filter=CleanerProcessHelper.IdlesWhenStartedByTheProcessTest";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        {
            EnvironmentOverride idle(kHelperVariable, std::wstring(L"idle"));
            ASSERT_TRUE(CreateProcessW(helperPath_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                       nullptr, &startup, &helper_));
        }
        CloseHandle(helper_.hThread);
        helper_.hThread = nullptr;
        // Let it get past its start.
        Sleep(500);
        ASSERT_EQ(WaitForSingleObject(helper_.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    void TearDown() override
    {
        if (helper_.hProcess) {
            TerminateProcess(helper_.hProcess, 2);
            WaitForSingleObject(helper_.hProcess, 5000);
            CloseHandle(helper_.hProcess);
        }
    }

    bool helperRunning() const { return WaitForSingleObject(helper_.hProcess, 0) == WAIT_TIMEOUT; }
    std::wstring matchLine() const
    {
        return L"INFO: Found matching process: '" + helperPath_ + L"', pid " + std::to_wstring(helper_.dwProcessId) +
               L", parent " + std::to_wstring(GetCurrentProcessId());
    }

    std::wstring helperPath_;
    PROCESS_INFORMATION helper_{};
};

TEST_F(Processes, FoundByPathSuspendedAndTerminated)
{
    // The seam: a handler that recognises the helper's program. The real
    // handlers know only 32-bit images, and Wine here runs 64-bit ones.
    auto variant = std::make_unique<PathVariant>();
    const std::wstring helper = helperPath_;
    variant->recognises = [helper](const std::wstring& path) { return _wcsicmp(path.c_str(), helper.c_str()) == 0; };
    TestCleaner cleaner(handlersOf(std::move(variant)));

    // A filter that is only a part of the image path matches nothing.
    const std::wstring directory = helperPath_.substr(0, helperPath_.rfind(L'\\') + 1);
    for (const std::wstring& part : {directory, helperPath_.substr(0, helperPath_.size() - 1), helperPath_.substr(1)}) {
        EXPECT_TRUE(cleaner.handleMalwareProcesses(ProcessAction::Terminate, part.c_str()));
        EXPECT_FALSE(logged(matchLine())) << narrow(part);
        EXPECT_TRUE(helperRunning());
    }

    // The whole path in other letter case is the same program.
    std::wstring upper = helperPath_;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    ASSERT_NE(upper, helperPath_);
    EXPECT_TRUE(cleaner.handleMalwareProcesses(ProcessAction::Suspend, upper.c_str()));
    EXPECT_EQ(countOf(matchLine()), 1) << narrow(matchLine());
    EXPECT_TRUE(logged(L"INFO: Process has been suspended successfully."));
    EXPECT_TRUE(helperRunning());

    // Without a filter the handlers decide.
    EXPECT_TRUE(cleaner.handleMalwareProcesses(ProcessAction::Terminate, nullptr));
    EXPECT_EQ(countOf(matchLine()), 2);
    EXPECT_TRUE(logged(L"INFO: Process has been terminated successfully."));
    ASSERT_EQ(WaitForSingleObject(helper_.hProcess, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeProcess(helper_.hProcess, &exitCode));
    EXPECT_EQ(exitCode, 1u);
    EXPECT_TRUE(recordsStartingWith(L"ERROR: Process has NOT been ").empty());
}

TEST_F(Processes, ImagePathAndTheStatusOfAFailedOpen)
{
    TestCleaner cleaner(handlersOf(std::make_unique<PathVariant>()));
    EXPECT_EQ(cleaner.processImagePath(helper_.dwProcessId), helperPath_);

    // No process has this id (ids are multiples of four).
    const DWORD noProcess = 0x7FFFFFF1;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    entry.th32ProcessID = noProcess;
    EXPECT_LT(cleaner.processAction(entry, ProcessAction::Terminate), 0);
    EXPECT_LT(cleaner.processAction(entry, ProcessAction::Suspend), 0);
    EXPECT_TRUE(cleaner.processImagePath(noProcess).empty());
}

// Windows 2000 has no ZwSuspendProcess: the threads are suspended one by one,
// and where that cannot be done either the log says the process was not.
TEST_F(Processes, SuspendedThreadByThreadWithoutZwSuspendProcess)
{
    auto variant = std::make_unique<PathVariant>();
    TestCleaner cleaner(handlersOf(std::move(variant)));
    const MissingSystemFunction noSuspend("ZwSuspendProcess");
    {
        const MissingSystemFunction noOpen("OpenThread");
        EXPECT_TRUE(cleaner.handleMalwareProcesses(ProcessAction::Suspend, helperPath_.c_str()));
        EXPECT_TRUE(logged(L"ERROR: Process has NOT been suspended. Status: FFFFFFFFC000007A"));
        EXPECT_FALSE(logged(L"INFO: Process has been suspended successfully."));
    }
    EXPECT_TRUE(cleaner.handleMalwareProcesses(ProcessAction::Suspend, helperPath_.c_str()));
    EXPECT_EQ(countOf(matchLine()), 2);
    EXPECT_TRUE(logged(L"INFO: Process has been suspended successfully."));
    // Its main thread does not run on.
    const UniqueKernelHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, helper_.dwThreadId));
    ASSERT_TRUE(thread);
    const DWORD previous = SuspendThread(thread.get());
    ResumeThread(thread.get());
    EXPECT_EQ(previous, 1u);
}

} // namespace
