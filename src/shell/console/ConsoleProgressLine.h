#pragma once
// A line of the console that shows a task's progress and is redrawn in place:
// its text at the start and " [42%] ", " [Done] " or " [Error] " at the end.
// Once the line has scrolled out of the buffer it is no longer drawn. With
// redirected output only the text is printed, once. Windows only.

#include <string>

class ConsoleHandler;

class ConsoleProgressLine {
public:
    ConsoleProgressLine(ConsoleHandler& console, const std::wstring& text);

    void setPercent(int percent);
    void done();
    void failed();

    // Absolute console line number the progress line owns.
    int line() const { return line_; }

private:
    void draw(const std::wstring& endText);

    ConsoleHandler& console_;
    int line_;
    std::wstring text_;
};
