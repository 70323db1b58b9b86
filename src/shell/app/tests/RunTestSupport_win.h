#pragma once
// Runs the run sequence against a cleaner whose results the test chooses, on
// a console screen buffer whose message boxes are answered by key presses,
// with the log captured.

#include "app/RunCleaner.h"
#include "console/ConsoleHandler.h"
#include "console/ConsoleMessages.h"
#include "console/ConsoleProgressLine.h"
#include "console/tests/ConsoleScreen_win.h"
#include "log/tests/LogCapture.h"

#include <algorithm>
#include <string>
#include <vector>

struct FakeCleanerScript {
    int detection = 2;
    int cleaning = 3;
    bool acceptArguments = true;
};

struct FakeCleanerRecord {
    int detectCalls = 0;
    int cleanCalls = 0;
    std::vector<std::wstring> arguments;
};

class FakeCleaner : public IUsermodeCleaner, public ICustomArgumentParser {
public:
    FakeCleaner(const FakeCleanerScript& script, FakeCleanerRecord& record) : script_(script), record_(record) { }

    int detect() override
    {
        ++record_.detectCalls;
        return script_.detection;
    }
    int clean(ConsoleProgressLine& progress) override
    {
        ++record_.cleanCalls;
        progress.setPercent(50);
        return script_.cleaning;
    }
    std::wstring threatName() override { return L"Win32/Morbane"; }
    bool parseArguments(const std::vector<std::wstring>& arguments) override
    {
        record_.arguments = arguments;
        return script_.acceptArguments;
    }
    void printUsage() override { plainLine(L"  fake usage"); }

private:
    const FakeCleanerScript& script_;
    FakeCleanerRecord& record_;
};

inline void fakeVersion(VersionRecord& record, DWORD major, DWORD minor, BYTE productType)
{
    record = VersionRecord{};
    record.info.dwOSVersionInfoSize = sizeof record.info;
    record.info.dwMajorVersion = major;
    record.info.dwMinorVersion = minor;
    record.info.dwBuildNumber = 7601;
    record.info.wServicePackMajor = 1;
    record.info.wProductType = productType;
    record.versionClass = classifyWindowsVersion(major, minor, productType);
}

// A program name no other test uses, so that every run gets its own mutex.
inline std::wstring uniqueProgramName()
{
    static int counter = 0;
    return L"runtest" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L".exe";
}

// True when `expected` appears in `records` in this order (not necessarily
// next to each other).
inline bool containsInOrder(const std::vector<std::wstring>& records, const std::vector<std::wstring>& expected)
{
    auto at = records.begin();
    for (const std::wstring& wanted : expected) {
        at = std::find(at, records.end(), wanted);
        if (at == records.end())
            return false;
        ++at;
    }
    return true;
}

inline bool contains(const std::vector<std::wstring>& records, const std::wstring& record)
{
    return std::find(records.begin(), records.end(), record) != records.end();
}

struct RunOutcome {
    int code = -1;
    std::vector<std::wstring> records;
    std::vector<PromptAnswerer::Answered> prompts;
    int unexpectedQuestions = 0;
    int scrolledLines = 0;
};

// theConsole works on `screen` for the run and goes back to the standard
// handles afterwards.
class ConsoleOnScreen {
public:
    explicit ConsoleOnScreen(const ConsoleScreen& screen) { theConsole.attach(screen.output(), screen.input()); }
    ~ConsoleOnScreen() { theConsole.attach(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_INPUT_HANDLE)); }
};

inline RunOutcome runWith(const ConsoleScreen& screen, const std::vector<std::wstring>& options,
                          const std::wstring& answers, const RunEnvironment& environment)
{
    std::vector<std::wstring> texts{environment.programName};
    texts.insert(texts.end(), options.begin(), options.end());
    std::vector<wchar_t*> argv;
    for (std::wstring& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    RunOutcome outcome;
    LogCapture log;
    {
        const ConsoleOnScreen attached(screen);
        PromptAnswerer answerer(screen, answers);
        outcome.code = runCleaner(static_cast<int>(texts.size()), argv.data(), environment);
        outcome.scrolledLines = theConsole.scrolledLines();
        // A last box may still be on its way out.
        Sleep(50);
        outcome.prompts = answerer.answered();
        outcome.unexpectedQuestions = answerer.unexpectedQuestions();
    }
    theLog.close();
    outcome.records = log.records();
    return outcome;
}
