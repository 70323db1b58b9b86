#pragma once
// The program's one-letter options ("/s" or "-s", any case, the rest of the
// argument ignored) as bit flags, and every other argument in order.

#include <cstdint>
#include <string>
#include <vector>

enum CommandLineFlag : uint32_t {
    SilentMode = 1,
    ForcedMode = 2,
    DebugMode = 4,
    NoCleaningMode = 8,
};

struct CommandLineOption {
    wchar_t letter;
    uint32_t flag;
    const wchar_t* announcement;
};

// In the order the options are announced.
constexpr CommandLineOption kCommandLineOptions[] = {
    {L's', SilentMode, L"SilentMode Enabled"},
    {L'f', ForcedMode, L"ForcedMode Enabled"},
    {L'd', DebugMode, L"DebugMode Enabled"},
    {L'n', NoCleaningMode, L"NoCleaningMode Enabled"},
};

class CommandLineOptions {
public:
    static CommandLineOptions& instance();

    // Fills flags and arguments from the command line (argv[0] is the
    // program) and announces every option that is set; true when help
    // ("/h" or "/?") was asked for.
    bool parse(int argc, wchar_t** argv);

    bool has(CommandLineFlag flag) const { return (flags & flag) != 0; }

    uint32_t flags = 0;
    std::vector<std::wstring> arguments;
};

// The general usage text; programName is the executable's file name.
void printUsageText(const std::wstring& programName);
