#pragma once
// Where the engine's messages go: each program's console and log. The
// program escapes the control characters of every text it writes (names
// are the attacker's).

#include <string>

namespace engine {

class MessageSink {
public:
    // How a line the user sees stands out: the Windows console's colours.
    enum class Tone { Plain, Bright, Warning, Error };

    virtual ~MessageSink() = default;
    // A log record of level (kLogInfo, ...; L"" for none). The offline
    // program also shows a warning or an error on standard output.
    virtual void log(const wchar_t* level, const std::wstring& text) = 0;
    // A line shown to the user, and the same text as a log record.
    virtual void show(Tone tone, const wchar_t* level, const std::wstring& text) = 0;
};

} // namespace engine
