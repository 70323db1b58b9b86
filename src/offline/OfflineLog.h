#pragma once
// Records of the offline program: the log file's records, and the lines
// worth seeing on standard output (every warning and error, and what was
// done to each file).

#include <string>

#include "engine/MessageSink.h"

namespace offline {

// A log record of level (kLogInfo, ...; empty for none) and text; warnings
// and errors, and the text when console is true, also go to standard
// output as UTF-8. Control characters are shown escaped in both.
void note(const wchar_t* level, const std::wstring& text, bool console = false);

// A line on standard output only.
void say(const std::wstring& text);

// The engine's messages: note, on standard output too when shown (the
// console's tones have no place there).
class OfflineMessages : public engine::MessageSink {
public:
    void log(const wchar_t* level, const std::wstring& text) override { note(level, text); }
    void show(Tone, const wchar_t* level, const std::wstring& text) override { note(level, text, true); }
};

} // namespace offline
