/*
 * Forwards log sink calls to the console message helpers: log writes to the log only, while show
 * writes to the console and the log in a colour chosen by tone.
 */
#include "cleaner/ConsoleLogSink.h"

#include "console/ConsoleMessages.h"

void ConsoleLogSink::log(const wchar_t* level, const std::wstring& text)
{
    logLine(level, text);
}

void ConsoleLogSink::show(Tone tone, const wchar_t* level, const std::wstring& text)
{
    switch (tone) {
    case Tone::Plain:
        // Plain with an empty level prints the text without a level prefix.
        if (*level == L'\0')
            plainLine(text);
        else
            consoleAndLogLine(ConsoleHandler::kNormal, level, text);
        return;
    case Tone::Bright: consoleAndLogLine(ConsoleHandler::kBrightWhite, level, text); return;
    case Tone::Warning: consoleAndLogLine(ConsoleHandler::kYellow, level, text); return;
    case Tone::Error: consoleAndLogLine(ConsoleHandler::kLightRed, level, text); return;
    }
}
