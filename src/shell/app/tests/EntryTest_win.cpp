/*
 * Exercises runProgram and the restart code without restarting Windows: standard output and the
 * console go into a pipe, and the run and restart steps are lambdas. recordsOf decodes the UTF-16
 * log into record texts with their leading prefix removed, and reportLines splits the line-based
 * report. The shutdown tests route RestartSystem through fakePrivilege and fakeShutdown, which
 * store what they get in the global shutdownCall, so each case resets it first.
 */
#include "app/Entry.h"
#include "app/Restart.h"
#include "app/RunCleaner.h"
#include "console/ConsoleHandler.h"
#include "log/tests/LogCapture.h"
#include "platform/SystemFunction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace {

// Standard output and the console both go into a pipe for the test.
class PipedOutput {
public:
    PipedOutput()
    {
        // Everything a test prints must fit in the 65536-byte buffer before text() drains it,
        // since writes to a full anonymous pipe wait for a reader.
        CreatePipe(&read_, &write_, nullptr, 1 << 16);
        savedOutput_ = GetStdHandle(STD_OUTPUT_HANDLE);
        SetStdHandle(STD_OUTPUT_HANDLE, write_);
        // The console object writes into the pipe too, so prompts show up in text().
        theConsole.attach(write_, GetStdHandle(STD_INPUT_HANDLE));
    }
    ~PipedOutput()
    {
        // Standard output and the console get their old handle back before the pipe ends are
        // closed.
        SetStdHandle(STD_OUTPUT_HANDLE, savedOutput_);
        theConsole.attach(savedOutput_, GetStdHandle(STD_INPUT_HANDLE));
        CloseHandle(write_);
        CloseHandle(read_);
    }
    std::string text() const
    {
        std::string text;
        DWORD available = 0;
        // Reads only what is already buffered and does not wait; what is read is consumed, so each
        // call returns only output produced since the last one.
        while (PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            std::string chunk(available, '\0');
            DWORD read = 0;
            ReadFile(read_, chunk.data(), available, &read, nullptr);
            text.append(chunk, 0, read);
        }
        return text;
    }

private:
    HANDLE read_ = nullptr;
    HANDLE write_ = nullptr;
    HANDLE savedOutput_ = nullptr;
};

std::vector<std::wstring> recordsOf(const std::wstring& path)
{
    std::vector<std::wstring> records;
    const std::vector<unsigned char> bytes = readBytes(path);
    std::wstring text;
    // Starts at byte 2 to skip the FF FE byte order mark, and joins each little-endian byte pair
    // into one character.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
        const std::wstring record = text.substr(start, end - start);
        // Keeps the text after the first "] - ", so "[...] - Begin" becomes "Begin".
        records.push_back(record.substr(record.find(L"] - ") + 4));
    }
    return records;
}

int runEntry(const std::wstring& logPath, std::function<int()> run, std::function<bool()> restart)
{
    wchar_t program[] = L"cleaner.exe";
    wchar_t* argv[] = {program, nullptr};
    // The lambda holds run by reference, which is valid because runProgram finishes before
    // runEntry returns.
    const EntryEnvironment environment{logPath, [&](int, wchar_t**) { return run(); }, std::move(restart)};
    return runProgram(1, argv, environment);
}

TEST(EntryTest, WritesBeginAndEndAroundTheRunAndRestartsOnFive)
{
    TempDir directory;
    const std::wstring path = directory.file(L"run.log");
    PipedOutput output;
    struct Case {
        int code;
        bool restartWorks;
        int restarts;
        bool failureBox;
    };
    // Fields: the run's exit code, the restart's result, the restarts expected, and whether the
    // failure box appears; only code 5 restarts, and a failed restart shows the box but keeps code
    // 5.
    for (const Case c :
         {Case{5, true, 1, false}, Case{5, false, 1, true}, Case{2, true, 0, false}, Case{0, true, 0, false}}) {
        // Every run makes its log anew.
        DeleteFileW(path.c_str());
        int restarts = 0;
        const int code = runEntry(
            path, [&] { return c.code; },
            [&] {
                ++restarts;
                return c.restartWorks;
            });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(restarts, c.restarts);
        // The run lambda writes nothing, so Begin and End are the only records.
        EXPECT_EQ(recordsOf(path), (std::vector<std::wstring>{L"Begin", L"End"}));
        // runProgram closes the log before it returns.
        EXPECT_FALSE(theLog.isOpen());
        const std::string shown = output.text();
        EXPECT_EQ(shown.find("Restart Failed\r\nCouldn't restart the system. Please restart manually. [YES]\r\n") !=
                      std::string::npos,
                  c.failureBox)
            << shown;
    }
    // Checks the last case's file: the FF FE byte order mark, then the first record's '['.
    const std::vector<unsigned char> bytes = readBytes(path);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    EXPECT_EQ(bytes[2], '[');
}

TEST(EntryTest, ExceptionsEndTheRunWith255)
{
    TempDir directory;
    const std::wstring path = directory.file(L"crash.log");
    PipedOutput output;

    // A LoggerException ends with 255, leaves only Begin in the log and shows the disk message
    // box.
    EXPECT_EQ(runEntry(
                  path, []() -> int { throw LoggerException{}; }, [] { return true; }),
              255);
    EXPECT_EQ(recordsOf(path), std::vector<std::wstring>{L"Begin"});
    EXPECT_NE(output.text().find("Error occured\r\nThis may be caused by lack of memory on hard drive. [YES]"),
              std::string::npos);
    // Closed and deleted so the second run creates its own file.
    theLog.close();
    DeleteFileW(path.c_str());

    // Any other exception is logged as ERROR, followed by "End (crash)", and gives one console
    // line.
    EXPECT_EQ(runEntry(
                  path, []() -> int { throw std::runtime_error("Not enough space for helper buffers"); },
                  [] { return true; }),
              255);
    EXPECT_EQ(recordsOf(path),
              (std::vector<std::wstring>{L"Begin", L"ERROR: Fatal error occured, consult support.", L"End (crash)"}));
    EXPECT_EQ(output.text(), "Fatal error occured, consult support.\r\n");
    theLog.close();
}

TEST(EntryTest, WithoutALogFileNothingRunsAndTheCodeIsZero)
{
    TempDir directory;
    // A name someone else made first, a file or a link, is never opened,
    // truncated or written through, just as a folder that is missing.
    const std::wstring taken = directory.file(L"taken.log");
    writeBytes(taken, "theirs");
    // A path whose folder is missing and a file that already exists both keep the log from being
    // created.
    for (const std::wstring& path : {directory.file(L"missing\\dir\\x.log"), taken}) {
        PipedOutput output;
        bool ran = false;
        EXPECT_EQ(runEntry(
                      path,
                      [&] {
                          ran = true;
                          return 5;
                      },
                      [] { return true; }),
                  0);
        EXPECT_FALSE(ran);
        EXPECT_EQ(output.text(), "Couldn't create log file!");
    }
    // The existing file keeps its bytes.
    EXPECT_EQ(readBytes(taken), (std::vector<unsigned char>{'t', 'h', 'e', 'i', 'r', 's'}));
}

// The restart never reaches Windows here: the system calls are stand-ins.
struct ShutdownCall {
    int calls = 0;
    // Non-null, non-default starting values, so the checks can tell that the fake received nullptr
    // and 0.
    LPWSTR machine = reinterpret_cast<LPWSTR>(1);
    LPWSTR message = reinterpret_cast<LPWSTR>(1);
    DWORD timeout = 1, reason = 0;
    BOOL force = TRUE, reboot = FALSE;
    BOOL result = TRUE;
    DWORD error = 0;
    bool privilege = true;
    std::wstring privilegeName;
};
ShutdownCall shutdownCall;

BOOL WINAPI fakeShutdown(LPWSTR machine, LPWSTR message, DWORD timeout, BOOL force, BOOL reboot, DWORD reason)
{
    ++shutdownCall.calls;
    shutdownCall.machine = machine;
    shutdownCall.message = message;
    shutdownCall.timeout = timeout;
    shutdownCall.force = force;
    shutdownCall.reboot = reboot;
    shutdownCall.reason = reason;
    // Set just before returning, so restartWindows sees it through GetLastError.
    SetLastError(shutdownCall.error);
    return shutdownCall.result;
}

bool fakePrivilege(const std::wstring& name)
{
    shutdownCall.privilegeName = name;
    return shutdownCall.privilege;
}

TEST(RestartTest, AsksForAnImmediateRebootWithTheShutdownPrivilege)
{
    struct Case {
        bool privilege;
        BOOL result;
        DWORD error;
        bool restarted;
        int calls;
    };
    // Success; a failure while a shutdown is in progress still counts; access denied fails; a
    // refused privilege means the shutdown is never called.
    for (const Case c : {Case{true, TRUE, 0, true, 1}, Case{true, FALSE, ERROR_SHUTDOWN_IN_PROGRESS, true, 1},
                         Case{true, FALSE, ERROR_ACCESS_DENIED, false, 1}, Case{false, TRUE, 0, false, 0}}) {
        shutdownCall = ShutdownCall{};
        shutdownCall.privilege = c.privilege;
        shutdownCall.result = c.result;
        shutdownCall.error = c.error;
        EXPECT_EQ(restartWindows(RestartSystem{&fakePrivilege, &fakeShutdown}), c.restarted);
        // The privilege is asked for in every case, the refused one included.
        EXPECT_EQ(shutdownCall.privilegeName, L"SeShutdownPrivilege");
        EXPECT_EQ(shutdownCall.calls, c.calls);
    }
    shutdownCall = ShutdownCall{};
    restartWindows(RestartSystem{&fakePrivilege, &fakeShutdown});
    EXPECT_EQ(shutdownCall.machine, nullptr);
    EXPECT_EQ(shutdownCall.message, nullptr);
    EXPECT_EQ(shutdownCall.timeout, 0u);
    EXPECT_FALSE(shutdownCall.force);
    EXPECT_TRUE(shutdownCall.reboot);
    // The same value as kRestartReason.
    EXPECT_EQ(shutdownCall.reason, 0x80020012u);
}

TEST(RestartTest, TheTestVariableReplacesTheShutdownByALogRecord)
{
    // Any value but "1", the empty string included, keeps the real InitiateSystemShutdownExW.
    EXPECT_EQ(restartSystemFor(L"").initiateShutdown, &InitiateSystemShutdownExW);
    EXPECT_EQ(restartSystemFor(L"0").initiateShutdown, &InitiateSystemShutdownExW);
    {
        // Windows 2000 has no InitiateSystemShutdownExW.
        const MissingSystemFunction missing("InitiateSystemShutdownExW");
        EXPECT_EQ(restartSystemFor(L"").initiateShutdown, &shutdownWithoutReason);
        // "1" takes precedence over the fallback.
        EXPECT_NE(restartSystemFor(L"1").initiateShutdown, &shutdownWithoutReason);
    }

    const RestartSystem stubbed = restartSystemFor(L"1");
    ASSERT_NE(stubbed.initiateShutdown, &InitiateSystemShutdownExW);
    LogCapture log;
    ASSERT_TRUE(log.opened());
    // The logging function returns TRUE, so restartWindows succeeds and that function's line is
    // the only record.
    EXPECT_TRUE(restartWindows(RestartSystem{&fakePrivilege, stubbed.initiateShutdown}));
    EXPECT_EQ(log.records(),
              std::vector<std::wstring>{L"INFO: Restart not requested: MORBANE_TEST_NO_RESTART is set."});
}

} // namespace

namespace {

std::vector<std::string> reportLines(const std::wstring& path)
{
    const std::vector<unsigned char> bytes = readBytes(path);
    std::vector<std::string> lines;
    std::string text(bytes.begin(), bytes.end());
    // Splits on '\n' and keeps the bytes as they are; text after the last '\n' is not returned.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

bool has(const std::vector<std::wstring>& records, const std::wstring& record)
{
    return std::find(records.begin(), records.end(), record) != records.end();
}

int runWithReport(const std::wstring& log, std::function<int()> run)
{
    wchar_t program[] = L"cleaner.exe";
    wchar_t* argv[] = {program, nullptr};
    // The fourth field is the report path, derived from the log name: run.log gives run.jsonl.
    const EntryEnvironment environment{log, [&](int, wchar_t**) { return run(); }, [] { return true; },
                                       reportFileName(log)};
    return runProgram(1, argv, environment);
}

} // namespace

TEST(EntryTest, TheReportBesideTheLogEndsWithTheExitCodeAndTheSummaryComesBeforeEnd)
{
    TempDir directory;
    PipedOutput output;
    const std::wstring log = directory.file(L"run.log");
    EXPECT_EQ(reportFileName(log), directory.file(L"run.jsonl"));

    // Exit code 2 writes exactly a start line and a summary line.
    EXPECT_EQ(runWithReport(log, [] { return 2; }), 2);
    const std::vector<std::string> lines = reportLines(directory.file(L"run.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("{\"type\":\"start\",", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("\"program\":\"MorbaneCleaner\",\"version\":\"" MORBANE_VERSION "\""), std::string::npos);
    EXPECT_EQ(lines[1].rfind("{\"type\":\"summary\",", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(",\"exitCode\":2}"), std::string::npos) << lines[1];
    const std::vector<std::wstring> records = recordsOf(log);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.front(), L"Begin");
    EXPECT_EQ(records.back(), L"End");
    // The report path is the last record before End.
    EXPECT_EQ(records[records.size() - 2], L"  Report: " + directory.file(L"run.jsonl"));
    EXPECT_TRUE(has(records, L"  Errors: 0"));
    EXPECT_NE(output.text().find("  Files examined: 0\r\n"), std::string::npos);

    // A failed log still leaves the report's last record.
    EXPECT_EQ(runWithReport(directory.file(L"crash.log"), []() -> int { throw LoggerException{}; }), 255);
    const std::vector<std::string> crashed = reportLines(directory.file(L"crash.jsonl"));
    ASSERT_FALSE(crashed.empty());
    EXPECT_NE(crashed.back().find(",\"exitCode\":255}"), std::string::npos) << crashed.back();
    theLog.close();
}

TEST(EntryTest, AReportThatCannotBeCreatedCostsOneWarningAndNothingElse)
{
    TempDir directory;
    PipedOutput output;
    // The name is taken: the file is never opened, let alone replaced.
    const std::wstring taken = directory.file(L"taken.jsonl");
    writeBytes(taken, "keep\n");

    // The run's own code 10 is returned although the report could not be created.
    EXPECT_EQ(runWithReport(directory.file(L"taken.log"), [] { return 10; }), 10);
    EXPECT_EQ(readBytes(taken), (std::vector<unsigned char>{'k', 'e', 'e', 'p', '\n'}));
    const std::vector<std::wstring> records = recordsOf(directory.file(L"taken.log"));
    const auto warnings = std::count_if(records.begin(), records.end(), [](const std::wstring& r) {
        return r.rfind(L"WARNING: Couldn't create the report file '", 0) == 0;
    });
    // Exactly one warning for the report that could not be created.
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(has(records, L"  Report: not written"));
    EXPECT_EQ(records.back(), L"End");
}
