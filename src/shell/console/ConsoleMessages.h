#pragma once
// The shapes in which messages reach the console and the log. A message meant
// for both is written twice: once as a console line, once as a log record.
// Windows only. Every function throws LoggerException when a write fails.

#include "console/ConsoleHandler.h"
#include "log/Log.h"

#include <cstdint>
#include <string>

// Every text below reaches the console and the log in the form shown()
// gives it, so that a name with a CR, LF or escape sequence cannot forge a
// log line or drive the terminal.

// A system-given name or text with its control characters escaped
// (escapeControlCharacters), for the records written piece by piece.
std::wstring shown(const std::wstring& text);

// Console: colour, the text, colour 7, "\r\n".
void consoleLine(uint16_t colour, const std::wstring& text);
// Log: a record with the level word (none for L"") and the text.
void logLine(const wchar_t* level, const std::wstring& text);
// Both of the above.
void consoleAndLogLine(uint16_t colour, const wchar_t* level, const std::wstring& text);
// Console: the text and "\r\n" without colour pieces; log: the same text as a
// record without a level word.
void plainLine(const std::wstring& text);
// Console: an empty line; log: an empty record.
void blankLine();
// Console: a dash line as wide as the console; log: 80 dashes.
void dashLine();
