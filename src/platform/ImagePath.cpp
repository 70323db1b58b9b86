#include "platform/ImagePath.h"

std::wstring extractImagePath(const std::wstring& commandLine, const TextExpander& expand, const PathPredicate& isFile)
{
    const std::optional<std::wstring> expanded = expand(commandLine);
    if (!expanded)
        return commandLine;
    const std::wstring& s = *expanded;

    // Try ever shorter prefixes, each ending at the first blank after a
    // backslash, from the last backslash backwards: paths may hold blanks.
    std::wstring::size_type p = s.size();
    while (p != std::wstring::npos && p != 0) {
        const auto b = s.rfind(L'\\', p);
        if (b == std::wstring::npos || b < 3)
            break;
        const auto c = s.find(L' ', b);
        std::wstring candidate = s.substr(0, c);
        if (!candidate.empty() && candidate[0] == L'"') {
            const auto close = candidate.find(L'"', 1);
            candidate = close != std::wstring::npos ? candidate.substr(1, close - 1) : candidate.substr(1);
        }
        if (isFile(candidate))
            return candidate;
        p = b - 1;
    }
    return s;
}
