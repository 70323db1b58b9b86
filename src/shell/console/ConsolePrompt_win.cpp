/*
 * Shows prompt boxes on two reserved lines and reads single key presses from the console input.
 * prompt draws the box in severity colours and waits for y/n or any key through readKeyPress. It
 * then redraws the box in plain colours with the answer and reserves one empty line below it.
 */
#include "console/ConsoleHandler.h"
#include "log/Log.h"

#include <cwctype>

namespace {

// Keys that never answer a prompt on their own: Shift, Ctrl, left Shift,
// left Ctrl, left Alt, right Alt.
constexpr WORD kModifierKeys[] = {16, 17, 160, 162, 164, 165};

bool isModifierKey(WORD virtualKey)
{
    // A linear scan of the table.
    for (const WORD key : kModifierKeys) {
        if (key == virtualKey)
            return true;
    }
    return false;
}

struct PromptColours {
    uint16_t foreground;
    uint16_t background;
};

PromptColours promptColours(PromptSeverity severity)
{
    // Foregrounds 11, 10 and 14 are the kLightCyan, kLightGreen and kYellow constants. Error, or
    // any value outside the enum, falls through to the last pair.
    switch (severity) {
    case PromptSeverity::Info: return {11, 1};
    case PromptSeverity::Success: return {10, 1};
    case PromptSeverity::Warning: return {14, 1};
    case PromptSeverity::Error: break;
    }
    return {14, 4};
}

uint16_t cell(uint16_t background, uint16_t foreground)
{
    // Example: cell(1, 15) gives 31, that is 0x1F.
    return static_cast<uint16_t>(background * 16 + foreground);
}

} // namespace

bool ConsoleHandler::inputReadable() const
{
    DWORD mode = 0;
    return GetConsoleMode(inputHandle_, &mode) != 0;
}

bool ConsoleHandler::readKeyPress(wchar_t& character)
{
    character = 0;
    // Pending input is discarded first, so only a key pressed after this call counts.
    FlushConsoleInputBuffer(inputHandle_);
    for (;;) {
        INPUT_RECORD record{};
        DWORD read = 0;
        // ReadConsoleInputW fails on a handle that is no console input, so the loop cannot wait on
        // a pipe.
        if (!ReadConsoleInputW(inputHandle_, &record, 1, &read) || read == 0)
            return false;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
            continue;
        if (isModifierKey(record.Event.KeyEvent.wVirtualKeyCode))
            continue;
        // A key without a character yields 0 but still returns true.
        character = record.Event.KeyEvent.uChar.UnicodeChar;
        return true;
    }
}

wchar_t ConsoleHandler::readKey()
{
    wchar_t character = 0;
    readKeyPress(character);
    return character;
}

bool ConsoleHandler::prompt(const std::wstring& title, const std::wstring& message, PromptKind kind,
                            PromptSeverity severity)
{
    // Forced is checked before silent, so with both set the answer is Yes.
    if (forced_)
        return true;
    if (silent_)
        return false;
    if (outputRedirected_) {
        // put writes without refreshing the buffer size; on this path only the transcript and
        // standard output matter.
        put(title + L"\r\n");
        put(message + L" [YES]\r\n");
        return true;
    }

    const PromptColours colours = promptColours(severity);
    const int titleLine = reserveLine();
    const int messageLine = reserveLine();

    // Background on background: the filled row shows as a plain colour band. On the message row,
    // this hides the underscores.
    attribute_ = cell(colours.background, colours.background);
    fillLine(titleLine, L' ');
    attribute_ = cell(colours.background, colours.foreground);
    writeAtLineStart(titleLine, title);

    attribute_ = cell(colours.background, colours.background);
    fillLine(messageLine, L'_');
    attribute_ = cell(colours.background, kBrightWhite);
    writeAtLineStart(messageLine, message);

    wchar_t answer = 0;
    if (kind == PromptKind::Question) {
        writeAtLineEnd(messageLine, L" [Yes / No] ");
        // Without readable input the question could never be answered:
        // answer No at once instead of waiting for ever.
        wchar_t key = 0;
        while (answer == 0) {
            // Input readability is checked before every read. A 0 character or any key other than
            // y or n just waits for the next one.
            if (!inputReadable() || !readKeyPress(key)) {
                logRecord(kLogInfo) << L"Console input is not available; answering No: " << title << L"\r\n";
                answer = L'n';
                break;
            }
            key = static_cast<wchar_t>(std::towlower(key));
            if (key == L'y' || key == L'n')
                answer = key;
        }
    } else {
        writeAtLineEnd(messageLine, L" [Press Any Key] ");
        readKey();
    }

    // The box is redrawn in plain colours, and each redrawn row ends its transcript line.
    attribute_ = kNormal;
    fillLine(titleLine, L' ');
    writeAtLineStart(titleLine, title);
    endTranscriptLine();
    fillLine(messageLine, L' ');

    if (kind == PromptKind::Question && answer == L'y') {
        attribute_ = kLightGreen;
        writeAtLineStart(messageLine, message);
        writeAtLineEnd(messageLine, L" [Yes] ");
        endTranscriptLine();
        attribute_ = kNormal;
        // Leaves an empty line below the box and puts the cursor under it.
        reserveLine();
        return true;
    }
    if (kind == PromptKind::Question) {
        attribute_ = kLightRed;
        writeAtLineStart(messageLine, message);
        writeAtLineEnd(messageLine, L" [No] ");
    } else {
        writeAtLineStart(messageLine, message);
        writeAtLineEnd(messageLine, L" [Ok] ");
    }
    endTranscriptLine();
    attribute_ = kNormal;
    // A Notice always returns false, even after its key press.
    reserveLine();
    return false;
}
