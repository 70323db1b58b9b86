/*
 * Parses the command line into option flags and plain arguments, announces each option that is set
 * on the console and in the log, and prints the usage text. The parse state lives in one shared
 * instance and is reset at the start of each parse.
 */
#include "app/CommandLineOptions.h"

#include "console/ConsoleMessages.h"

#include <cwctype>

CommandLineOptions& CommandLineOptions::instance()
{
    // Built on first use and shared by every caller.
    static CommandLineOptions options;
    return options;
}

bool CommandLineOptions::parse(int argc, wchar_t** argv)
{
    flags = 0;
    arguments.clear();
    bool helpRequested = false;
    // With no arguments, the flags and arguments stay empty and no help is reported.
    if (argc < 2)
        return false;

    for (int i = 1; i < argc; ++i) {
        // A null entry counts as an empty argument.
        const std::wstring argument = argv[i] ? argv[i] : L"";
        if (argument.size() >= 2 && (argument[0] == L'-' || argument[0] == L'/')) {
            // Only the second character decides, in any case: "/Silent" and "-s" both set
            // SilentMode.
            const wchar_t letter = static_cast<wchar_t>(std::towlower(argument[1]));
            bool consumed = false;
            for (const CommandLineOption& option : kCommandLineOptions) {
                if (option.letter == letter) {
                    flags |= option.flag;
                    consumed = true;
                }
            }
            // The help letters match no table entry, so "/h" and "/?", like any unknown option,
            // fall through and are also kept as arguments.
            if (letter == L'h' || letter == L'?')
                helpRequested = true;
            if (consumed)
                continue;
        }
        arguments.push_back(argument);
    }

    // Announcements follow the table order, not the order on the command line.
    if (flags != 0) {
        dashLine();
        for (const CommandLineOption& option : kCommandLineOptions) {
            if (flags & option.flag) {
                consoleLine(ConsoleHandler::kYellow, option.announcement);
                logLine(kLogWarning, option.announcement);
            }
        }
        dashLine();
        blankLine();
    }
    return helpRequested;
}

void printUsageText(const std::wstring& programName)
{
    const std::wstring lines[] = {
        L"",
        L"Usage:",
        programName + L" [options] <filename(s) or directory name(s)>",
        L"",
        L"Options:",
        L"  /s - Silent mode.",
        L"  /f - Forced clean.",
        L"  /d - Debug mode.",
        L"  /n - Only list files for cleaning (don't clean).",
        L"  /h or /? - Show usage.",
    };
    for (const std::wstring& line : lines)
        plainLine(line);
}
