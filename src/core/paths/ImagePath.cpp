#include "paths/ImagePath.h"

#include <cstddef>

namespace {

// No Windows path is longer (the "\\?\" form): a longer candidate cannot
// name a file and is not asked about.
constexpr std::size_t kLongestPath = 32767;

} // namespace

std::wstring extractImagePath(const std::wstring& commandLine, const TextExpander& expand, const PathPredicate& isFile)
{
    const std::optional<std::wstring> expanded = expand(commandLine);
    if (!expanded)
        return commandLine;
    const std::wstring& s = *expanded;
    constexpr auto npos = std::wstring::npos;

    // Try ever shorter prefixes, each ending at the first blank after a
    // backslash, from the last backslash backwards: paths may hold blanks.
    // Each character is scanned once: the blank after a backslash is looked
    // for only up to where the previous search started, and a candidate the
    // same as the one just asked about is not asked again.
    const bool quoted = !s.empty() && s[0] == L'"';
    const std::size_t closingQuote = quoted ? s.find(L'"', 1) : npos;
    std::size_t blank = npos; // first blank at or after scannedFrom
    std::size_t scannedFrom = s.size();
    std::size_t askedStart = npos; // the candidate asked about last
    std::size_t askedLength = npos;
    std::size_t p = s.size();
    while (p != npos && p != 0) {
        const std::size_t b = s.rfind(L'\\', p);
        if (b == npos || b < 3)
            break;
        for (std::size_t i = scannedFrom; i-- > b;)
            if (s[i] == L' ')
                blank = i;
        scannedFrom = b;
        const std::size_t end = blank == npos ? s.size() : blank;
        std::size_t start = 0;
        std::size_t length = end;
        if (quoted) {
            start = 1;
            length = (closingQuote != npos && closingQuote < end ? closingQuote : end) - 1;
        }
        if ((start != askedStart || length != askedLength) && length <= kLongestPath) {
            askedStart = start;
            askedLength = length;
            std::wstring candidate = s.substr(start, length);
            if (isFile(candidate))
                return candidate;
        }
        p = b - 1;
    }
    return s;
}
