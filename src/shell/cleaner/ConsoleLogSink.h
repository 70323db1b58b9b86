#pragma once
// The engine's messages on the Windows console and in the log, in the
// shapes of ConsoleMessages.h. Windows only.

#include "engine/MessageSink.h"

class ConsoleLogSink : public engine::MessageSink {
public:
    // logLine.
    void log(const wchar_t* level, const std::wstring& text) override;
    // Plain: plainLine (no colour, the log record without a level when
    // none is given); the others consoleAndLogLine in bright white, yellow
    // and light red.
    void show(Tone tone, const wchar_t* level, const std::wstring& text) override;
};
