#pragma once
// The console destination of the logger. On a real console it keeps its own
// cursor and colour and writes straight into the screen buffer, wrapping at
// the buffer width and scrolling the buffer itself at the bottom; with
// redirected output the text goes to standard output unchanged and the
// interactive parts answer by themselves. Windows only.

#include "log/ILogger.h"
#include "log/LogFile.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

enum class PromptKind { Notice = 0, Question = 1 };
enum class PromptSeverity { Info = 0, Success = 1, Warning = 2, Error = 3 };

class ConsoleHandler : public ILogger {
public:
    // Colour attributes (background * 16 + foreground).
    static constexpr uint16_t kNormal = 7;
    static constexpr uint16_t kLightGreen = 10;
    static constexpr uint16_t kLightCyan = 11;
    static constexpr uint16_t kLightRed = 12;
    static constexpr uint16_t kYellow = 14;
    static constexpr uint16_t kBrightWhite = 15;

    // On the process's standard output and input.
    ConsoleHandler();
    // On the given screen buffer (or other output) and console input.
    ConsoleHandler(HANDLE output, HANDLE input);
    ~ConsoleHandler() = default;
    ConsoleHandler(const ConsoleHandler&) = delete;
    ConsoleHandler& operator=(const ConsoleHandler&) = delete;

    // Starts over on other handles, as construction does: the cursor and
    // colour are read from the new screen buffer and scrolledLines is 0.
    // The handles are borrowed, never closed.
    void attach(HANDLE output, HANDLE input);

    // Opens the transcript (a copy of all console text) when path is not
    // empty; always succeeds.
    bool open(const std::wstring& path) override;
    void close() override;
    // The text up to its first zero character; false only when there is no
    // row buffer to write through.
    bool write(const std::wstring& text) override;
    ILogger& operator<<(const ILoggable& value) override;
    using ILogger::operator<<;

    // The buffer width, 0 when the output is redirected.
    int width() const;
    // Length of a console dash line: width - 1, or 80 when that is not
    // positive.
    int dashWidth() const;

    // A two-line message box; a Question returns whether it was answered
    // Yes. Forced answers Yes and silent answers No without showing anything
    // (forced first); redirected output prints the box and answers Yes.
    bool prompt(const std::wstring& title, const std::wstring& message, PromptKind kind, PromptSeverity severity);
    // Waits for one key press (Shift, Ctrl and Alt alone do not count) after
    // discarding pending input; its character, or 0 for a key without one
    // and when reading fails.
    wchar_t readKey();

    void setSilent(bool silent) { silent_ = silent; }
    void setForced(bool forced) { forced_ = forced; }
    bool silent() const { return silent_; }
    bool forced() const { return forced_; }

    bool outputRedirected() const { return outputRedirected_; }
    int scrolledLines() const { return scrolledLines_; }
    uint16_t attribute() const { return attribute_; }
    void setAttribute(uint16_t attribute) { attribute_ = attribute; }
    // Column and row where the next character goes (row -1 when the buffer
    // has no height).
    COORD cursor() const { return cursor_; }

    // Reserved lines, addressed by absolute line number (scrolledLines +
    // buffer row); drawing on a line that scrolled out of the buffer, or with
    // redirected output, does nothing.
    int reserveLine();
    bool lineVisible(int line) const;
    void fillLine(int line, wchar_t character);
    void writeAtLineStart(int line, const std::wstring& text);
    void writeAtLineEnd(int line, const std::wstring& text);
    // Ends a prompt line or progress update in the transcript.
    void endTranscriptLine();

private:
    bool put(const std::wstring& text);
    void advanceLines(int count);
    void refreshBufferSize();
    void moveRealCursor();
    void writeAtColumn(int line, int column, const std::wstring& text);
    bool inputReadable() const;
    // One key press as readKey reads it; false when the input cannot be read.
    bool readKeyPress(wchar_t& character);

    int scrolledLines_ = 0;
    bool outputRedirected_ = false;
    bool silent_ = false;
    bool forced_ = false;
    HANDLE outputHandle_ = nullptr;
    HANDLE inputHandle_ = nullptr;
    uint16_t attribute_ = kNormal;
    COORD bufferSize_{0, 0};
    COORD cursor_{0, 0};
    std::vector<CHAR_INFO> rowBuffer_;
    LogFile transcript_;
};

// The process's console, built during static initialisation.
extern ConsoleHandler theConsole;

// Writes the text unchanged to the given standard output: through the
// console when it is one, otherwise as bytes in the console's output code
// page. False when not every character was written.
bool printToStandardOutput(HANDLE output, const std::wstring& text);
