/*
 * Runs ConsoleHandler against a ConsoleScreen test buffer and checks the cells, attributes and
 * cursor after wrapping, scrolling, progress redraws and prompts. Other tests use a pipe as input
 * or as output to cover unreadable input and redirected output.
 */
#include "log/ConsoleColor.h"
#include "console/ConsoleHandler.h"
#include "console/ConsoleProgressLine.h"
#include "console/tests/ConsoleScreen_win.h"
#include "log/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A row of the given width: start text, filler, end text.
std::wstring rowOf(const std::wstring& start, const std::wstring& end, std::size_t width, wchar_t filler = L' ')
{
    // The start and end texts together must fit the width, or the size_t subtraction wraps around.
    return start + std::wstring(width - start.size() - end.size(), filler) + end;
}

class ConsoleTest : public ::testing::Test {
protected:
    void open(SHORT width, SHORT height)
    {
        screen_ = std::make_unique<ConsoleScreen>(width, height);
        // Without a console the test skips, or fails when console tests are required. Since FAIL
        // and GTEST_SKIP only leave this helper, each test checks IsSkipped and HasFatalFailure
        // itself.
        if (!screen_->ready()) {
            if (consoleTestsRequired())
                FAIL() << "no console to test on";
            GTEST_SKIP() << "no console attached";
        }
        console_ = std::make_unique<ConsoleHandler>(screen_->output(), screen_->input());
    }

    ConsoleScreen& screen() { return *screen_; }
    ConsoleHandler& console() { return *console_; }

private:
    std::unique_ptr<ConsoleScreen> screen_;
    std::unique_ptr<ConsoleHandler> console_;
};

TEST_F(ConsoleTest, WrapsAtTheWidthAndMovesOnAfterAFullRow)
{
    open(10, 5);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_FALSE(console().outputRedirected());
    EXPECT_EQ(console().width(), 10);
    EXPECT_EQ(console().dashWidth(), 9);

    // Ten characters fill row 0 and wrap; "AB" lands at columns 0-1 of row 1 in 0x1E, and "cd" at
    // columns 2-3 in colour 7.
    console() << ConsoleColor(0x1E) << L"0123456789AB" << ConsoleColor(7) << L"cd";
    EXPECT_EQ(screen().trimmed(0), L"0123456789");
    EXPECT_EQ(screen().trimmed(1), L"ABcd");
    EXPECT_EQ(screen().attribute(0, 9), 0x1E);
    EXPECT_EQ(screen().attribute(1, 1), 0x1E);
    EXPECT_EQ(screen().attribute(1, 2), 7);
    EXPECT_EQ(console().cursor().X, 4);
    EXPECT_EQ(console().cursor().Y, 1);

    // A row filled exactly to the width puts the cursor on the next row.
    console() << L"\r\n" << L"abcdefghij";
    EXPECT_EQ(console().cursor().X, 0);
    EXPECT_EQ(console().cursor().Y, 3);

    // Carriage return and backspace move without erasing.
    console() << L"xyz\bQ\rR";
    EXPECT_EQ(screen().trimmed(3), L"RyQ");
    EXPECT_EQ(console().scrolledLines(), 0);
}

TEST_F(ConsoleTest, ScrollsAtTheBottomAndCountsScrolledLines)
{
    open(8, 3);
    if (IsSkipped() || HasFatalFailure())
        return;
    console() << L"one\r\ntwo\r\n" << L"three";
    EXPECT_EQ(console().scrolledLines(), 0);
    // From row 2 of a 3-row buffer, the line end scrolls by one.
    console() << ConsoleColor(0x20) << L"\r\n";
    EXPECT_EQ(console().scrolledLines(), 1);
    EXPECT_EQ(screen().trimmed(0), L"two");
    EXPECT_EQ(screen().trimmed(1), L"three");
    EXPECT_EQ(screen().text(2), L"        ");
    // The uncovered row is blank in the current colour.
    EXPECT_EQ(screen().attribute(2, 5), 0x20);
    EXPECT_EQ(console().cursor().Y, 2);

    // A bare line feed returns to column 0 as well.
    console() << ConsoleColor(7) << L"four\nfive\nsix";
    // "four" goes on row 2, and each of the two line feeds scrolls once more: 1 + 2 = 3.
    EXPECT_EQ(console().scrolledLines(), 3);
    EXPECT_EQ(screen().trimmed(0), L"four");
    EXPECT_EQ(screen().trimmed(1), L"five");
    EXPECT_EQ(screen().trimmed(2), L"six");
}

TEST_F(ConsoleTest, ProgressLineIsRedrawnInPlaceUntilItScrollsAway)
{
    open(30, 4);
    if (IsSkipped() || HasFatalFailure())
        return;
    console() << L"before";
    ConsoleProgressLine progress(console(), L"Removing it ...");
    // The line below "before" is the progress line; the cursor waits under it.
    EXPECT_EQ(progress.line(), 1);
    EXPECT_EQ(console().cursor().Y, 2);
    console() << L"step\r\n";

    progress.setPercent(42);
    EXPECT_EQ(screen().text(1), rowOf(L"Removing it ...", L" [42%] ", 30));
    progress.done();
    EXPECT_EQ(screen().text(1), rowOf(L"Removing it ...", L" [Done] ", 30));
    EXPECT_EQ(screen().attribute(1, 0), 10);
    EXPECT_EQ(screen().attribute(1, 28), 10);
    EXPECT_EQ(console().attribute(), 7);
    EXPECT_EQ(screen().trimmed(2), L"step");

    console() << L"a\r\nb\r\nc\r\n";
    ASSERT_GE(console().scrolledLines(), 2);
    EXPECT_FALSE(console().lineVisible(progress.line()));
    progress.failed();
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(screen().text(row).find(L"[Error]"), std::wstring::npos) << row;
    EXPECT_EQ(console().attribute(), 7);
}

TEST_F(ConsoleTest, QuestionsAreAnsweredByTheirKeysOnly)
{
    open(50, 40);
    if (IsSkipped() || HasFatalFailure())
        return;
    PromptAnswerer answerer(screen(), L"Yn");
    EXPECT_TRUE(console().prompt(L"Found it.", L"Remove it ?", PromptKind::Question, PromptSeverity::Warning));
    EXPECT_FALSE(console().prompt(L"Broken", L"Still there.", PromptKind::Question, PromptSeverity::Error));
    EXPECT_FALSE(console().prompt(L"Done", L"All went well.", PromptKind::Notice, PromptSeverity::Success));

    const auto answered = answerer.answered();
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_EQ(answered[0].title, L"Found it.");
    EXPECT_EQ(answered[0].message, rowOf(L"Remove it ?", L" [Yes / No]", 49, L'_'));
    EXPECT_EQ(answered[0].messageAttribute, 0x1F); // bright white on blue
    EXPECT_EQ(answered[1].messageAttribute, 0x4F); // bright white on red
    EXPECT_EQ(answered[2].message, rowOf(L"All went well.", L" [Press Any Key]", 49, L'_'));

    // Each question ignored the stray 'x'; each box left an empty
    // line below it and was redrawn in the normal colours.
    EXPECT_EQ(screen().trimmed(0), L"Found it.");
    EXPECT_EQ(screen().attribute(0, 0), 7);
    EXPECT_EQ(screen().text(1), rowOf(L"Remove it ?", L" [Yes] ", 50));
    EXPECT_EQ(screen().attribute(1, 0), 10);
    EXPECT_EQ(screen().trimmed(2), L"");
    EXPECT_EQ(screen().text(4), rowOf(L"Still there.", L" [No] ", 50));
    EXPECT_EQ(screen().attribute(4, 49), 12);
    EXPECT_EQ(screen().text(7), rowOf(L"All went well.", L" [Ok] ", 50));
    EXPECT_EQ(screen().attribute(7, 0), 7);
    // Three boxes of two rows, each followed by one empty row, take rows 0 through 8.
    EXPECT_EQ(console().cursor().Y, 9);
}

TEST_F(ConsoleTest, ReadKeySkipsModifierKeysAndReleases)
{
    open(20, 3);
    if (IsSkipped() || HasFatalFailure())
        return;
    std::atomic<bool> stop{false};
    // readKey discards what came before it: keep pressing until it returns.
    std::thread presser([&] {
        while (!stop) {
            screen().press(L'q');
            Sleep(20);
        }
    });
    const wchar_t key = console().readKey();
    stop = true;
    presser.join();
    EXPECT_EQ(key, L'q');
}

TEST_F(ConsoleTest, ForcedAndSilentAnswerWithoutShowingAnything)
{
    open(20, 5);
    if (IsSkipped() || HasFatalFailure())
        return;
    struct Case {
        bool silent, forced, answer;
    };
    for (const Case c : {Case{true, false, false}, Case{false, true, true}, Case{true, true, true}}) {
        console().setSilent(c.silent);
        console().setForced(c.forced);
        EXPECT_EQ(console().prompt(L"T", L"M", PromptKind::Question, PromptSeverity::Info), c.answer);
        // Row 0 of the cursor shows that no line was reserved.
        EXPECT_EQ(console().cursor().Y, 0);
        EXPECT_EQ(screen().trimmed(0), L"");
    }
}

TEST_F(ConsoleTest, QuestionWithoutReadableInputIsAnsweredNoAtOnce)
{
    open(40, 6);
    if (IsSkipped() || HasFatalFailure())
        return;
    LogCapture log;
    ASSERT_TRUE(log.opened());
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    // A pipe as input makes GetConsoleMode fail on it, so inputReadable is false, while the output
    // is still the test screen.
    ConsoleHandler console(screen().output(), readEnd);

    EXPECT_FALSE(console.prompt(L"Restart now?", L"Do it ?", PromptKind::Question, PromptSeverity::Warning));
    EXPECT_EQ(screen().text(1), rowOf(L"Do it ?", L" [No] ", 40));
    EXPECT_EQ(log.records(),
              std::vector<std::wstring>{L"INFO: Console input is not available; answering No: Restart now?"});
    // A notice has nothing to wait for either.
    EXPECT_FALSE(console.prompt(L"Note", L"Read it.", PromptKind::Notice, PromptSeverity::Info));
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
}

// Standard output is a pipe: the text goes there unchanged and the boxes
// answer by themselves.
TEST(ConsoleRedirectedTest, PrintsTextAndAnswersBoxesWithYes)
{
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    // The 64 KiB pipe buffer holds all the output, since nothing reads until the handler is gone.
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16));
    {
        ConsoleHandler console(writeEnd, readEnd);
        ASSERT_TRUE(console.outputRedirected());
        EXPECT_EQ(console.width(), 0);
        EXPECT_EQ(console.dashWidth(), 80);
        console << ConsoleColor(12) << L"red text\r\n";
        EXPECT_TRUE(console.prompt(L"Title", L"Remove it ?", PromptKind::Question, PromptSeverity::Warning));
        ConsoleProgressLine progress(console, L"Removing ...");
        progress.setPercent(50);
        progress.done();
        console << L"\r\nend";
    }
    // Closing the write end lets ReadFile end at the end of the pipe instead of blocking.
    CloseHandle(writeEnd);
    std::string output;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0)
        output.append(buffer, read);
    CloseHandle(readEnd);
    // Colour pieces add nothing here. The progress line gives only its text, once, and its redraws
    // add nothing.
    EXPECT_EQ(output, "red text\r\nTitle\r\nRemove it ? [YES]\r\nRemoving ...\r\nend");
}

} // namespace
