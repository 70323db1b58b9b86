/*
 * Reserves one console line when constructed and then redraws it in place: the whole row is
 * cleared, the text goes at the start and the status at the end. Once the line has scrolled out of
 * view or the output is redirected, each draw does nothing. After each draw, the transcript line
 * is ended.
 */
#include "console/ConsoleProgressLine.h"

#include "console/ConsoleHandler.h"

#include <cwchar>

ConsoleProgressLine::ConsoleProgressLine(ConsoleHandler& console, const std::wstring& text)
    : console_(console), line_(console.reserveLine()), text_(text)
{
    // reserveLine still runs on redirected output, but lineVisible is then always false. This
    // write is the only output the line ever makes.
    if (console_.outputRedirected() && !console_.write(text_))
        throw LoggerException{};
}

void ConsoleProgressLine::setPercent(int percent)
{
    wchar_t endText[32];
    std::swprintf(endText, sizeof endText / sizeof endText[0], L" [%d%%] ", percent);
    draw(endText);
}

void ConsoleProgressLine::done()
{
    // fillLine uses this attribute too, so the whole row, not just the status, turns green.
    // Afterwards the colour goes back to kNormal, not to whatever colour was in use before.
    console_.setAttribute(ConsoleHandler::kLightGreen);
    draw(L" [Done] ");
    console_.setAttribute(ConsoleHandler::kNormal);
}

void ConsoleProgressLine::failed()
{
    console_.setAttribute(ConsoleHandler::kLightRed);
    draw(L" [Error] ");
    console_.setAttribute(ConsoleHandler::kNormal);
}

void ConsoleProgressLine::draw(const std::wstring& endText)
{
    if (!console_.lineVisible(line_))
        return;
    console_.fillLine(line_, L' ');
    console_.writeAtLineStart(line_, text_);
    console_.writeAtLineEnd(line_, endText);
    // Each visible redraw has put text and status into the transcript without a line end; this
    // ends that transcript line.
    console_.endTranscriptLine();
}
