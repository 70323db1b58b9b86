/*
 * Turns messages into console lines, log records or both. Each text first passes through shown(),
 * which escapes control characters, and each line ends with CRLF. The console text is streamed
 * into theConsole and the log text into a record from logRecord.
 */
#include "console/ConsoleMessages.h"

#include "log/ConsoleColor.h"
#include "log/ControlEscape.h"
#include "log/LogHorizontalLine.h"

std::wstring shown(const std::wstring& text)
{
    return escapeControlCharacters(text);
}

void consoleLine(uint16_t colour, const std::wstring& text)
{
    // Colour 7 is restored before the CRLF, because advanceLines blanks rows scrolled into view in
    // the current colour.
    theConsole << ConsoleColor(colour) << shown(text) << ConsoleColor(ConsoleHandler::kNormal) << L"\r\n";
}

void logLine(const wchar_t* level, const std::wstring& text)
{
    logRecord(level) << shown(text) << L"\r\n";
}

void consoleAndLogLine(uint16_t colour, const wchar_t* level, const std::wstring& text)
{
    consoleLine(colour, text);
    logLine(level, text);
}

void plainLine(const std::wstring& text)
{
    theConsole << shown(text) << L"\r\n";
    logLine(L"", text);
}

void blankLine()
{
    // The log also gets an empty record without a level word.
    plainLine(std::wstring());
}

void dashLine()
{
    // Using width - 1 dashes keeps the row from filling exactly. A full row would already move the
    // cursor on, and the CRLF would then leave an extra empty line.
    theConsole << LogHorizontalLine(theConsole.dashWidth()) << L"\r\n";
    logRecord() << LogHorizontalLine(80) << L"\r\n";
}
