#pragma once
// Test helpers around a real console: a screen buffer of a chosen size whose
// cells can be read back, console input that keys can be written into, and a
// thread that answers message boxes as a person at the keyboard would.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The console tests need a console (the test program runs on a terminal);
// without one they are skipped, unless MORBANE_CONSOLE_TESTS=1 demands them.
inline bool consoleTestsRequired()
{
    const char* value = std::getenv("MORBANE_CONSOLE_TESTS");
    return value && std::string(value) == "1";
}

class ConsoleScreen {
public:
    ConsoleScreen(SHORT width, SHORT height)
    {
        output_ = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            CONSOLE_TEXTMODE_BUFFER, nullptr);
        input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        if (!valid())
            return;
        // The window must fit into the buffer before the buffer may shrink.
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(output_, &info);
        const SMALL_RECT small{0, 0, static_cast<SHORT>(std::min(width, info.dwSize.X) - 1),
                               static_cast<SHORT>(std::min(height, info.dwSize.Y) - 1)};
        SetConsoleWindowInfo(output_, TRUE, &small);
        resized_ = SetConsoleScreenBufferSize(output_, COORD{width, height}) != 0;
        const WORD normal = 7;
        SetConsoleTextAttribute(output_, normal);
        DWORD done = 0;
        FillConsoleOutputCharacterW(output_, L' ', static_cast<DWORD>(width) * height, COORD{0, 0}, &done);
        FillConsoleOutputAttribute(output_, normal, static_cast<DWORD>(width) * height, COORD{0, 0}, &done);
        SetConsoleCursorPosition(output_, COORD{0, 0});
        width_ = width;
        height_ = height;
    }
    ~ConsoleScreen()
    {
        if (output_ != INVALID_HANDLE_VALUE)
            CloseHandle(output_);
        if (input_ != INVALID_HANDLE_VALUE)
            CloseHandle(input_);
    }
    ConsoleScreen(const ConsoleScreen&) = delete;
    ConsoleScreen& operator=(const ConsoleScreen&) = delete;

    bool valid() const { return output_ != INVALID_HANDLE_VALUE && input_ != INVALID_HANDLE_VALUE; }
    bool ready() const { return valid() && resized_; }
    HANDLE output() const { return output_; }
    HANDLE input() const { return input_; }
    SHORT width() const { return width_; }
    SHORT height() const { return height_; }

    std::vector<CHAR_INFO> cells(int row) const
    {
        std::vector<CHAR_INFO> cells(static_cast<std::size_t>(width_));
        SMALL_RECT region{0, static_cast<SHORT>(row), static_cast<SHORT>(width_ - 1), static_cast<SHORT>(row)};
        ReadConsoleOutputW(output_, cells.data(), COORD{width_, 1}, COORD{0, 0}, &region);
        return cells;
    }
    std::wstring text(int row) const
    {
        std::wstring text;
        for (const CHAR_INFO& cell : cells(row))
            text += cell.Char.UnicodeChar;
        return text;
    }
    // The row without its trailing blanks.
    std::wstring trimmed(int row) const
    {
        std::wstring line = text(row);
        line.erase(line.find_last_not_of(L' ') + 1);
        return line;
    }
    WORD attribute(int row, int column) const { return cells(row)[static_cast<std::size_t>(column)].Attributes; }

    static INPUT_RECORD key(WORD virtualKey, wchar_t character, bool down = true)
    {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.bKeyDown = down;
        record.Event.KeyEvent.wRepeatCount = 1;
        record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
        record.Event.KeyEvent.uChar.UnicodeChar = character;
        return record;
    }
    // Modifier keys alone first (they must not answer), a release of the
    // key, then the key.
    void press(wchar_t character) const
    {
        const WORD virtualKey = static_cast<WORD>(std::towupper(character));
        const INPUT_RECORD keys[] = {key(VK_SHIFT, 0),
                                     key(VK_CONTROL, 0),
                                     key(VK_LSHIFT, 0),
                                     key(VK_LMENU, 0),
                                     key(VK_RMENU, 0),
                                     key(VK_LCONTROL, 0),
                                     key(virtualKey, character, false),
                                     key(virtualKey, character)};
        DWORD written = 0;
        WriteConsoleInputW(input_, keys, sizeof keys / sizeof keys[0], &written);
    }

private:
    HANDLE output_ = INVALID_HANDLE_VALUE;
    HANDLE input_ = INVALID_HANDLE_VALUE;
    bool resized_ = false;
    SHORT width_ = 0;
    SHORT height_ = 0;
};

// Answers every message box that appears on the screen: a Question with the
// next character of `answers` (between presses of a stray 'x' that it must
// ignore), a Notice with a blank. A box is told by the
// marker at the end of its message line; the key is pressed again until the
// box has taken it (the console discards input that arrived before it asks).
// The screen must be tall enough that nothing scrolls while it watches.
class PromptAnswerer {
public:
    struct Answered {
        std::wstring title;
        std::wstring message; // the message line as first seen, marker included
        WORD messageAttribute;
        wchar_t key;
    };

    PromptAnswerer(const ConsoleScreen& screen, std::wstring answers)
        : screen_(screen), answers_(std::move(answers)), thread_([this] { watch(); })
    {
    }
    ~PromptAnswerer()
    {
        stop_ = true;
        thread_.join();
    }

    std::vector<Answered> answered() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answered_;
    }
    // Questions that found no answer left (they were answered 'n').
    int unexpectedQuestions() const { return unexpected_; }

private:
    void watch()
    {
        std::vector<bool> done(static_cast<std::size_t>(screen_.height()), false);
        std::size_t next = 0;
        while (!stop_) {
            for (int row = 1; row < screen_.height() && !stop_; ++row) {
                if (done[static_cast<std::size_t>(row)])
                    continue;
                const std::wstring line = screen_.trimmed(row);
                const bool question = line.find(L"[Yes / No]") != std::wstring::npos;
                const bool notice = line.find(L"[Press Any Key]") != std::wstring::npos;
                if (!question && !notice)
                    continue;
                wchar_t key = L' ';
                if (question) {
                    if (next < answers_.size()) {
                        key = answers_[next++];
                    } else {
                        key = L'n';
                        ++unexpected_;
                    }
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    answered_.push_back({screen_.trimmed(row - 1), line, screen_.attribute(row, 0), key});
                }
                for (bool stray = question; !stop_ && screen_.trimmed(row) == line; stray = question && !stray) {
                    screen_.press(stray ? L'x' : key);
                    Sleep(20);
                }
                done[static_cast<std::size_t>(row)] = true;
            }
            Sleep(5);
        }
    }

    const ConsoleScreen& screen_;
    const std::wstring answers_;
    mutable std::mutex mutex_;
    std::vector<Answered> answered_;
    std::atomic<int> unexpected_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
