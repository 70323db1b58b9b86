#pragma once
// Records of the offline program: the log file's records, and the lines
// worth seeing on standard output (every warning and error, and what was
// done to each file).

#include <string>

namespace offline {

// A log record of level (kLogInfo, ...; empty for none) and text; warnings
// and errors, and the text when console is true, also go to standard
// output as UTF-8. Control characters are shown escaped in both.
void note(const wchar_t* level, const std::wstring& text, bool console = false);

// A line on standard output only.
void say(const std::wstring& text);

} // namespace offline
