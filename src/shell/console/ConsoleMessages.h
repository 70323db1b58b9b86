#pragma once
// The shapes in which messages reach the console and the log. A message meant
// for both is written twice: once as a console line, once as a log record.
// Windows only. Every function throws LoggerException when a write fails.

#include "console/ConsoleHandler.h"
#include "log/Log.h"

#include <cstdint>
#include <string>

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
