/*
 * Tests the startup pieces one at a time: classifying and reading the Windows version, naming the
 * program and its log file, the per-name single-instance mutex, WoW64 handling and program folder
 * variables, command-line option parsing with its announcements, and the system report.
 * OptionsTest points theConsole at the write end of a pipe for each test and restores the standard
 * handles in TearDown. Tests that change process-wide state, the environment or the console, put
 * it back before they end.
 */
#include "app/CommandLineOptions.h"
#include "app/Entry.h"
#include "app/ProgramName.h"
#include "app/SingleInstance.h"
#include "app/SystemInformation.h"
#include "app/Wow64.h"
#include "app/WindowsVersion.h"
#include "console/ConsoleHandler.h"
#include "log/tests/LogCapture.h"
#include "paths/Environment.h"
#include "platform/SystemPaths.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <vector>

namespace {

// Each supported major, minor and product type maps to its own bit, and anything else maps to 0.
// For example, 6.0 gives 0x20 for type 1 and 0x40 for type 2, 5.0 gives 0x1 for both types 1 and
// 3, and 10.1 and 11.0 give 0.
TEST(WindowsVersionTest, ClassifiesByMajorMinorAndProductType)
{
    struct Case {
        DWORD major, minor;
        BYTE productType;
        WindowsVersionClass expected;
    };
    const Case cases[] = {
        {5, 0, 1, 0x1},     {5, 0, 3, 0x1},     {5, 1, 2, 0x2},   {5, 2, 1, 0x4},    {5, 2, 3, 0x8},
        {5, 3, 1, 0},       {6, 0, 1, 0x20},    {6, 0, 2, 0x40},  {6, 1, 3, 0x80},   {6, 1, 1, 0x100},
        {6, 2, 3, 0x200},   {6, 2, 1, 0x400},   {6, 3, 3, 0x800}, {6, 3, 1, 0x1000}, {6, 4, 1, 0},
        {10, 0, 3, 0x2000}, {10, 0, 1, 0x4000}, {10, 1, 1, 0},    {4, 0, 1, 0},      {11, 0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyWindowsVersion(c.major, c.minor, c.productType), c.expected)
            << c.major << "." << c.minor << " type " << int(c.productType);
}

TEST(WindowsVersionTest, ReadsTheRunningRelease)
{
    VersionRecord record;
    readVersion(record);
    // The size field is 284, the size of OSVERSIONINFOEXW, so the extended record was requested.
    EXPECT_EQ(record.info.dwOSVersionInfoSize, sizeof(OSVERSIONINFOEXW));
    EXPECT_EQ(sizeof(OSVERSIONINFOEXW), 284u);
    EXPECT_NE(record.info.dwMajorVersion, 0u);
    EXPECT_EQ(record.versionClass,
              classifyWindowsVersion(record.info.dwMajorVersion, record.info.dwMinorVersion, record.info.wProductType));
}

TEST(ProgramNameTest, NamesTheLogAfterTheProgramTimeAndProcess)
{
    EXPECT_EQ(moduleFileName(), L"app_tests.exe");
    // Only the text after the last backslash is kept, so a bare name or a path ending in a
    // backslash gives an empty string.
    EXPECT_EQ(fileNameOfPath(L"C:\\tools\\cleaner.exe"), L"cleaner.exe");
    EXPECT_EQ(fileNameOfPath(L"cleaner.exe"), L"");
    EXPECT_EQ(fileNameOfPath(L"C:\\dir\\"), L"");

    SYSTEMTIME time{};
    time.wYear = 2016;
    time.wMonth = 2;
    time.wDay = 12;
    time.wHour = 9;
    time.wMinute = 5;
    time.wSecond = 1;
    // Every field is zero-padded: hour 9, minute 5 and second 1 become 090501, and the
    // milliseconds follow after a dot.
    EXPECT_EQ(formatLogFileStamp(time, 812), L"20160212.090501.812");

    const std::wstring name = logFileName();
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    // The real log name is program, underscore, date and time stamp, then the process id where the
    // milliseconds stood, and ".log".
    EXPECT_TRUE(std::regex_match(name, std::wregex(L"app_tests\\.exe_\\d{8}\\.\\d{6}\\." + pid + L"\\.log")))
        << std::string(name.begin(), name.end());
}

TEST(SingleInstanceTest, TheMutexIsPerProgramName)
{
    const std::wstring name = L"instance-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    // The first call creates the mutex and reports false; the second call finds the mutex still
    // held and reports true; a different program name gets a separate mutex.
    EXPECT_FALSE(isAnotherInstanceRunning(name));
    EXPECT_TRUE(isAnotherInstanceRunning(name));
    EXPECT_FALSE(isAnotherInstanceRunning(L"other-" + name));
    // The name the system sees.
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, (name + L"-1BAA765A-E44E-469e-B638-A16AFF961FF0").c_str());
    // The mutex the system holds is named after the program name plus a fixed suffix.
    EXPECT_NE(opened, nullptr);
    if (opened)
        CloseHandle(opened);
}

TEST(Wow64Test, A64BitProcessIsNotUnderWow64AndTheGuardDoesNothing)
{
    // In a 64-bit test process there is no WoW64, so the guard leaves redirection alone.
    EXPECT_FALSE(isWow64Process());
    const Wow64FsRedirectionGuard guard;
    EXPECT_FALSE(guard.redirectionDisabled());
}

TEST(Wow64Test, TheProgramFoldersTakeTheNativeValuesWhereTheSystemGivesThem)
{
    const wchar_t* const names[] = {L"ProgramFiles", L"CommonProgramFiles", L"ProgramW6432", L"CommonProgramW6432"};
    // An empty value is saved as nullopt, so the restore deletes the variable instead of setting
    // it empty.
    std::vector<std::optional<std::wstring>> saved;
    for (const wchar_t* name : names) {
        const std::wstring value = getEnvironmentVariable(name);
        saved.push_back(value.empty() ? std::nullopt : std::optional<std::wstring>(value));
    }
    SetEnvironmentVariableW(L"ProgramFiles", L"C:\\Program Files (x86)");
    SetEnvironmentVariableW(L"CommonProgramFiles", L"C:\\Program Files (x86)\\Common Files");
    SetEnvironmentVariableW(L"ProgramW6432", L"C:\\Program Files");
    SetEnvironmentVariableW(L"CommonProgramW6432", nullptr);

    // ProgramFiles takes the ProgramW6432 value; CommonProgramW6432 was deleted just above.
    useNativeProgramFolders();
    EXPECT_EQ(getEnvironmentVariable(L"ProgramFiles"), L"C:\\Program Files");
    // Expansion sees the new value, so later paths built from %ProgramFiles% point at the native
    // folder.
    EXPECT_EQ(expandEnvironmentStrings(L"%ProgramFiles%\\Qwrt\\q.exe"), L"C:\\Program Files\\Qwrt\\q.exe");
    // Without a native value the folder stays as the system gave it.
    EXPECT_EQ(getEnvironmentVariable(L"CommonProgramFiles"), L"C:\\Program Files (x86)\\Common Files");

    // The EXPECTs above do not abort, so the variables are restored even when a check fails.
    for (size_t i = 0; i < saved.size(); ++i)
        SetEnvironmentVariableW(names[i], saved[i] ? saved[i]->c_str() : nullptr);
}

// The console goes into a pipe; the log into a temporary file.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing reads read_, so the 64 KiB buffer must hold all the console output of a test, or
        // the writes would block.
        ASSERT_TRUE(CreatePipe(&read_, &write_, nullptr, 1 << 16));
        theConsole.attach(write_, GetStdHandle(STD_INPUT_HANDLE));
    }
    void TearDown() override
    {
        theConsole.attach(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_INPUT_HANDLE));
        CloseHandle(write_);
        CloseHandle(read_);
    }
    // arguments is taken by value and gets the program name as argv[0]; the pointers stay valid
    // for as long as parse runs.
    bool parse(CommandLineOptions& options, std::vector<std::wstring> arguments)
    {
        arguments.insert(arguments.begin(), L"cleaner.exe");
        std::vector<wchar_t*> argv;
        for (std::wstring& argument : arguments)
            argv.push_back(argument.data());
        return options.parse(static_cast<int>(argv.size()), argv.data());
    }

    HANDLE read_ = nullptr;
    HANDLE write_ = nullptr;
};

// The flag bits are /s = 1, /f = 2, /d = 4 and /n = 8, so "/n -silent" gives 9. Unknown or bare
// "-" and "/" tokens stay in rest, options after a plain argument still count, and help tokens
// stay in rest while parse returns true. The pre-filled "left over" shows that parse replaces the
// list.
TEST_F(OptionsTest, SeparatesOptionsFromArguments)
{
    struct Case {
        std::vector<std::wstring> arguments;
        uint32_t flags;
        std::vector<std::wstring> rest;
        bool help;
    };
    const Case cases[] = {
        {{}, 0, {}, false},
        {{L"/S", L"/f"}, 3, {}, false},
        {{L"-d"}, 4, {}, false},
        {{L"/n", L"-silent"}, 9, {}, false},
        {{L"/x"}, 0, {L"/x"}, false},
        {{L"-", L"/", L"plain"}, 0, {L"-", L"/", L"plain"}, false},
        {{L"C:\\dir", L"/s"}, 1, {L"C:\\dir"}, false},
        {{L"/f", L"/?", L"C:\\p"}, 2, {L"/?", L"C:\\p"}, true},
        {{L"-H"}, 0, {L"-H"}, true},
    };
    LogCapture log;
    for (const Case& c : cases) {
        CommandLineOptions options;
        options.arguments = {L"left over"};
        EXPECT_EQ(parse(options, c.arguments), c.help);
        EXPECT_EQ(options.flags, c.flags);
        EXPECT_EQ(options.arguments, c.rest);
    }
}

// Announcements follow the fixed order silent, forced, no-cleaning rather than the command-line
// order, and are framed by dash lines and a blank line; parsing without options logs nothing, so
// the count stays 6.
TEST_F(OptionsTest, AnnouncesEachOptionBetweenDashLines)
{
    LogCapture log;
    CommandLineOptions options;
    parse(options, {L"/n", L"/S", L"/f"});
    const std::wstring dashes(80, L'-');
    EXPECT_EQ(log.records(),
              (std::vector<std::wstring>{dashes, L"WARNING: SilentMode Enabled", L"WARNING: ForcedMode Enabled",
                                         L"WARNING: NoCleaningMode Enabled", dashes, L""}));
    CommandLineOptions none;
    parse(none, {L"C:\\x"});
    EXPECT_EQ(log.records().size(), 6u);
}

TEST_F(OptionsTest, ReportsTheSystem)
{
    LogCapture log;
    VersionRecord record{};
    record.info.dwMajorVersion = 6;
    record.info.dwMinorVersion = 1;
    record.info.dwBuildNumber = 7601;
    record.info.wServicePackMajor = 1;
    record.info.wProductType = 3;
    logSystemInformation(record);
    const std::vector<std::wstring> records = log.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], L"INFO: OS: 6.1.7601 SP1");
    // Product type 3 is reported as Server.
    EXPECT_EQ(records[1], L"INFO: Product Type: Server");
    EXPECT_EQ(records[2], L"INFO: WoW64: False");
    // Wine keeps a machine GUID in every prefix.
    EXPECT_TRUE(std::regex_match(records[3], std::wregex(L"INFO: Machine guid: [0-9A-F-]{36}")))
        << std::string(records[3].begin(), records[3].end());
    // The logged GUID is exactly the value machineGuid() returns.
    EXPECT_EQ(L"INFO: Machine guid: " + machineGuid(), records[3]);
}

} // namespace
