/*
 * Draws text straight into a console screen buffer through a private cursor, colour and one-row
 * CHAR_INFO buffer, or sends it as encoded bytes when attach finds the output is no console. Text
 * goes write → put, which splits it into runs per row and calls advanceLines, which scrolls and
 * counts scrolledLines_. reserveLine, lineVisible and the writeAt* helpers use scrolledLines_ to
 * turn absolute line numbers back into buffer rows. The transcript gets every piece put handles,
 * including in-place redraws, so those need endTranscriptLine.
 */
#include "console/ConsoleHandler.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

// The text as bytes in the console's output code page, to an output that
// is no console.
bool writeEncoded(HANDLE output, const std::wstring& text)
{
    // GetConsoleOutputCP gives 0 when the process has no console; the ANSI code page is used then.
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0)
        codePage = CP_ACP;
    const int wideLength = static_cast<int>(text.size());
    // The first call only measures. An empty text measures 0 and counts as a failure here, so
    // callers skip empty texts.
    const int bytes = WideCharToMultiByte(codePage, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    std::string encoded(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), wideLength, encoded.data(), bytes, nullptr, nullptr);
    DWORD written = 0;
    return WriteFile(output, encoded.data(), static_cast<DWORD>(bytes), &written, nullptr) &&
           written == static_cast<DWORD>(bytes);
}

} // namespace

ConsoleHandler theConsole;

ConsoleHandler::ConsoleHandler()
{
    attach(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_INPUT_HANDLE));
}

ConsoleHandler::ConsoleHandler(HANDLE output, HANDLE input)
{
    attach(output, input);
}

void ConsoleHandler::attach(HANDLE output, HANDLE input)
{
    scrolledLines_ = 0;
    silent_ = false;
    forced_ = false;
    outputHandle_ = output;
    inputHandle_ = input;
    attribute_ = kNormal;
    bufferSize_ = COORD{0, 0};
    cursor_ = COORD{0, 0};
    rowBuffer_.clear();

    DWORD mode = 0;
    // GetConsoleMode fails on pipes and files, so that is how redirection is detected. On this
    // path the buffer size stays 0 and the cursor stays at 0,0.
    outputRedirected_ = !GetConsoleMode(outputHandle_, &mode);
    if (outputRedirected_)
        return;

    // Keys are read one at a time, without echo.
    if (GetConsoleMode(inputHandle_, &mode))
        SetConsoleMode(inputHandle_, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    // Size 1 with visibility off: the real cursor is moved but never shown.
    const CONSOLE_CURSOR_INFO hidden{1, FALSE};
    SetConsoleCursorInfo(outputHandle_, &hidden);

    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(outputHandle_, &info)) {
        attribute_ = info.wAttributes;
        cursor_ = info.dwCursorPosition;
    }
    refreshBufferSize();
}

void ConsoleHandler::refreshBufferSize()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // If the query fails, the last known size stays.
    if (GetConsoleScreenBufferInfo(outputHandle_, &info))
        bufferSize_ = info.dwSize;
    const std::size_t width = bufferSize_.X > 0 ? static_cast<std::size_t>(bufferSize_.X) : 0;
    // The row buffer is reallocated only when the width changed, so writes after a console resize
    // get a buffer of the new width. An empty row buffer makes put fail.
    if (rowBuffer_.empty() || rowBuffer_.size() != width) {
        try {
            rowBuffer_.assign(width, CHAR_INFO{});
        } catch (const std::bad_alloc&) {
            throw std::runtime_error("Not enough space for helper buffers");
        }
    }
}

bool ConsoleHandler::open(const std::wstring& path)
{
    if (!path.empty())
        transcript_.open(path);
    opened_ = true;
    return true;
}

void ConsoleHandler::close()
{
    transcript_.close();
    opened_ = false;
}

bool ConsoleHandler::write(const std::wstring& text)
{
    // find gives npos when there is no zero character, and substr then keeps the whole text.
    const std::wstring visible = text.substr(0, text.find(L'\0'));
    if (!outputRedirected_)
        refreshBufferSize();
    if (!put(visible))
        return false;
    moveRealCursor();
    return true;
}

ILogger& ConsoleHandler::operator<<(const ILoggable& value)
{
    const std::wstring text = value.text();
    // A colour of 0 leaves the attribute as it is, so a loggable cannot select attribute 0 this
    // way. A colour-only loggable writes nothing because its text is empty.
    if (const unsigned colour = value.colour())
        attribute_ = static_cast<uint16_t>(colour);
    if (!text.empty() && !write(text))
        throw LoggerException{};
    return *this;
}

int ConsoleHandler::width() const
{
    return outputRedirected_ ? 0 : bufferSize_.X;
}

int ConsoleHandler::dashWidth() const
{
    const int length = width() - 1;
    return length > 0 ? length : 80;
}

bool ConsoleHandler::put(const std::wstring& text)
{
    // The transcript gets the text before any console handling, on both paths.
    if (transcript_.isOpen())
        transcript_.write(text);
    // Known since attach: not asked of the console again for every piece.
    if (outputRedirected_) {
        if (!text.empty())
            writeEncoded(outputHandle_, text);
        return true;
    }
    if (rowBuffer_.empty())
        return false;

    const int width = bufferSize_.X;
    // After the buffer shrinks, the cursor can lie past the new width; it then wraps before
    // writing.
    if (cursor_.X >= width) {
        cursor_.X = 0;
        advanceLines(1);
    }
    // One attribute covers the whole call. No run is longer than the text or the row, so these
    // cells are enough.
    const std::size_t coloured = std::min(text.size(), rowBuffer_.size());
    for (std::size_t i = 0; i < coloured; ++i)
        rowBuffer_[i].Attributes = attribute_;

    std::size_t i = 0;
    while (i < text.size()) {
        const wchar_t c = text[i];
        if (c == L'\r') {
            cursor_.X = 0;
            ++i;
        } else if (c == L'\n') {
            cursor_.X = 0;
            advanceLines(1);
            ++i;
        } else if (c == L'\b') {
            if (cursor_.X > 0)
                --cursor_.X;
            ++i;
        } else {
            // The longest run that fits on the row and holds no control
            // character goes to the screen in one call.
            const std::size_t room = static_cast<std::size_t>(width - cursor_.X);
            std::size_t run = 0;
            while (run < room && i + run < text.size()) {
                const wchar_t r = text[i + run];
                if (r == L'\r' || r == L'\n' || r == L'\b')
                    break;
                rowBuffer_[run].Char.UnicodeChar = r;
                ++run;
            }
            SMALL_RECT target{cursor_.X, cursor_.Y, static_cast<SHORT>(cursor_.X + run - 1), cursor_.Y};
            WriteConsoleOutputW(outputHandle_, rowBuffer_.data(), COORD{static_cast<SHORT>(run), 1}, COORD{0, 0},
                                &target);
            cursor_.X = static_cast<SHORT>(cursor_.X + run);
            i += run;
            // Filling a row exactly moves on at once. For example, "0123456789AB" at width 10
            // writes ten cells, wraps, then writes "AB" on the next row.
            if (cursor_.X == width) {
                cursor_.X = 0;
                advanceLines(1);
            }
        }
    }
    return true;
}

void ConsoleHandler::advanceLines(int count)
{
    const int height = bufferSize_.Y;
    if (height <= 0) {
        cursor_.Y = -1;
        return;
    }
    // Example with height 3 and the cursor on row 2: advancing 1 gives target 3, so lines is 1.
    // Rows 1 and 2 move to the top, the cursor stays on row 2 and scrolledLines_ grows by 1.
    const int target = cursor_.Y + count;
    if (target < height) {
        cursor_.Y = static_cast<SHORT>(target);
    } else {
        // When lines reaches the height, nothing on screen survives, so the buffer is blanked
        // instead of scrolled.
        const int lines = target - height + 1;
        // The uncovered rows are blanked in the current colour.
        const CHAR_INFO blank{{L' '}, attribute_};
        if (lines < height) {
            // Moving rows lines..height-1 to the top is the same as scrolling
            // the whole buffer up, without a destination above the buffer.
            const SMALL_RECT source{0, static_cast<SHORT>(lines), static_cast<SHORT>(bufferSize_.X - 1),
                                    static_cast<SHORT>(height - 1)};
            ScrollConsoleScreenBufferW(outputHandle_, &source, nullptr, COORD{0, 0}, &blank);
        } else {
            const DWORD cells = static_cast<DWORD>(bufferSize_.X) * static_cast<DWORD>(height);
            DWORD done = 0;
            FillConsoleOutputCharacterW(outputHandle_, L' ', cells, COORD{0, 0}, &done);
            FillConsoleOutputAttribute(outputHandle_, attribute_, cells, COORD{0, 0}, &done);
        }
        cursor_.Y = static_cast<SHORT>(height - 1);
        scrolledLines_ += lines;
    }
    moveRealCursor();
}

void ConsoleHandler::moveRealCursor()
{
    if (!outputRedirected_ && cursor_.Y >= 0)
        SetConsoleCursorPosition(outputHandle_,
                                 COORD{std::min(cursor_.X, static_cast<SHORT>(bufferSize_.X - 1)), cursor_.Y});
}

int ConsoleHandler::reserveLine()
{
    // A partial row is finished first and the next row reserved, so two lines. At column 0 the
    // current row is reserved. Either way the cursor ends on the row below the reserved line, and
    // the result is that line's absolute number.
    if (cursor_.X != 0) {
        cursor_.X = 0;
        advanceLines(2);
    } else {
        advanceLines(1);
    }
    return scrolledLines_ + cursor_.Y - 1;
}

bool ConsoleHandler::lineVisible(int line) const
{
    const int row = line - scrolledLines_;
    return !outputRedirected_ && row >= 0 && row < bufferSize_.Y;
}

void ConsoleHandler::fillLine(int line, wchar_t character)
{
    if (outputRedirected_)
        return;
    refreshBufferSize();
    if (!lineVisible(line))
        return;
    const COORD start{0, static_cast<SHORT>(line - scrolledLines_)};
    DWORD done = 0;
    // The whole row gets the character and the current attribute. The transcript is not written.
    FillConsoleOutputCharacterW(outputHandle_, character, static_cast<DWORD>(bufferSize_.X), start, &done);
    FillConsoleOutputAttribute(outputHandle_, attribute_, static_cast<DWORD>(bufferSize_.X), start, &done);
}

void ConsoleHandler::writeAtLineStart(int line, const std::wstring& text)
{
    if (outputRedirected_)
        return;
    refreshBufferSize();
    // Cut to the row, so that a long text never spills into the lines below
    // the reserved one.
    writeAtColumn(line, 0, text.substr(0, static_cast<std::size_t>(bufferSize_.X)));
}

void ConsoleHandler::writeAtLineEnd(int line, const std::wstring& text)
{
    if (outputRedirected_)
        return;
    refreshBufferSize();
    // Example: at width 30, " [42%] " (7 characters) starts at column 23. A text longer than the
    // row keeps only its last width characters.
    const std::size_t width = static_cast<std::size_t>(bufferSize_.X);
    if (text.size() > width)
        writeAtColumn(line, 0, text.substr(text.size() - width));
    else
        writeAtColumn(line, static_cast<int>(width - text.size()), text);
}

void ConsoleHandler::writeAtColumn(int line, int column, const std::wstring& text)
{
    if (!lineVisible(line))
        return;
    // The cursor and colour are restored afterwards, so ordinary output continues where it was.
    const COORD savedCursor = cursor_;
    const uint16_t savedAttribute = attribute_;
    cursor_ = COORD{static_cast<SHORT>(column), static_cast<SHORT>(line - scrolledLines_)};
    put(text);
    cursor_ = savedCursor;
    attribute_ = savedAttribute;
}

void ConsoleHandler::endTranscriptLine()
{
    if (transcript_.isOpen())
        transcript_.write(L"\r\n");
}

bool printToStandardOutput(HANDLE output, const std::wstring& text)
{
    if (text.empty())
        return true;
    DWORD mode = 0;
    // A console takes the UTF-16 text directly; anything else gets encoded bytes.
    if (GetConsoleMode(output, &mode)) {
        DWORD written = 0;
        return WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size();
    }
    return writeEncoded(output, text);
}
