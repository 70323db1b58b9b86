#pragma once
// The start-up banner: a block-letter logo with the threat name, version,
// build date and a short notice beside it, on the console and in the log.

#include <string>

// The logo, one text per line: '#' cells are drawn white on white, '.' cells
// cyan on cyan (only the colour shows on the console; the log shows the
// characters), blanks in the normal colour.
constexpr int kLogoLines = 9;
constexpr const wchar_t* kLogo[kLogoLines] = {
    L"  ......................................", L"  .#...#..##..###..###...##..#...#.####.",
    L"  .##.##.#..#.#..#.#..#.#..#.##..#.#....", L"  .#.#.#.#..#.#..#.#..#.#..#.##..#.#....",
    L"  .#...#.#..#.###..###..####.#.#.#.###..", L"  .#...#.#..#.#.#..#..#.#..#.#..##.#....",
    L"  .#...#.#..#.#..#.#..#.#..#.#..##.#....", L"  .#...#..##..#..#.###..#..#.#...#.####.",
    L"  ......................................",
};

// The texts beside the logo start at this column.
constexpr int kBannerTextColumn = 46;
constexpr const wchar_t* kBuildDate = L"Feb 12 2016";
constexpr const wchar_t* kNoticeFirstLine = L"Use at your own risk; back up your data first.";
constexpr const wchar_t* kNoticeSecondLine = L"Provided as is, without warranty of any kind.";

// A blank line, then the nine logo lines.
void printBanner(const std::wstring& threatName, const std::wstring& version);
