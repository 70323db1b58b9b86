/*
 * Prints the start-up banner line by line to the console and to the log. Each logo line is split
 * into runs of one colour. On a line with text beside it, a run of blanks pads to the text column
 * and the coloured text follows. The console gets the colours and the log only the characters,
 * with each line ended by CR LF.
 */
#include "app/Banner.h"

#include "log/ConsoleColor.h"
#include "console/ConsoleMessages.h"

#include <cstdint>
#include <vector>

namespace {

// Foreground and background are the same colour, so on the console the cell shows only as a solid
// block.
constexpr uint16_t kWhiteOnWhite = 0xFF;
constexpr uint16_t kCyanOnCyan = 0x33;

struct Piece {
    uint16_t colour;
    std::wstring text;
};

uint16_t cellColour(wchar_t cell)
{
    if (cell == L'#')
        return kWhiteOnWhite;
    if (cell == L'.')
        return kCyanOnCyan;
    return ConsoleHandler::kNormal;
}

// The logo line as runs of one colour each.
std::vector<Piece> logoPieces(const std::wstring& line)
{
    std::vector<Piece> pieces;
    for (const wchar_t cell : line) {
        const uint16_t colour = cellColour(cell);
        // A new run starts only when the colour changes: "  ..#" gives a normal run of two blanks,
        // a cyan run of two dots and a white run of one hash.
        if (pieces.empty() || pieces.back().colour != colour)
            pieces.push_back({colour, std::wstring()});
        pieces.back().text += cell;
    }
    return pieces;
}

void writeBannerLine(const std::vector<Piece>& pieces)
{
    for (const Piece& piece : pieces)
        theConsole << ConsoleColor(piece.colour) << piece.text;
    // The colour goes back to normal before the line break, so the next line does not start
    // coloured.
    theConsole << ConsoleColor(ConsoleHandler::kNormal) << L"\r\n";

    ILogger& log = logRecord();
    for (const Piece& piece : pieces)
        log << piece.text;
    log << L"\r\n";
}

} // namespace

void printBanner(const std::wstring& threatName, const std::wstring& version)
{
    // One entry per logo line; an empty text means nothing is printed beside that line, and its
    // colour is then unused.
    const Piece besides[kLogoLines] = {
        {0, L""},
        {0, L""},
        {ConsoleHandler::kLightCyan, threatName},
        {ConsoleHandler::kBrightWhite, L"Version: " + version},
        {ConsoleHandler::kBrightWhite, std::wstring(L"Built: ") + kBuildDate},
        {0, L""},
        {ConsoleHandler::kYellow, kNoticeFirstLine},
        {ConsoleHandler::kYellow, kNoticeSecondLine},
        {0, L""},
    };

    blankLine();
    for (int i = 0; i < kLogoLines; ++i) {
        const std::wstring logo = kLogo[i];
        std::vector<Piece> pieces = logoPieces(logo);
        if (!besides[i].text.empty()) {
            // Example: a 40-character logo line gets 6 blanks, so the text starts at column 46; a
            // line that reaches or passes the column still gets one blank.
            const std::size_t gap = kBannerTextColumn > static_cast<int>(logo.size()) ?
                                        static_cast<std::size_t>(kBannerTextColumn) - logo.size() :
                                        1;
            pieces.push_back({ConsoleHandler::kNormal, std::wstring(gap, L' ')});
            pieces.push_back(besides[i]);
        }
        writeBannerLine(pieces);
    }
}
