/*
 * Rewrites a path in place so that the system directory points at its WOW64 counterpart. The
 * rewrite is skipped when nothing follows the directory's separator or when one of the exempt
 * subdirectory names follows as a whole component.
 */
#include "paths/Wow64Path.h"
#include "paths/PathText.h"

bool mapSystemDirToWow64(std::wstring& text, const std::wstring& systemDir, const std::wstring& wow64Dir)
{
    // Equal lengths keep text the same length after the replace; any empty or mismatched directory
    // refuses the mapping.
    if (systemDir.empty() || wow64Dir.empty() || systemDir.size() != wow64Dir.size())
        return false;
    if (text.empty())
        return false;
    const int found = findNoCase(text, systemDir);
    if (found < 0)
        return false;
    const auto pos = static_cast<std::wstring::size_type>(found);
    // The character after the separator that follows the system directory.
    const auto after = pos + systemDir.size() + 1;
    if (after >= text.size())
        return false;
    for (const wchar_t* exempt : kWow64ExemptDirectories) {
        const std::wstring name(exempt);
        if (!matchesNoCaseAt(text, after, name))
            continue;
        const auto end = after + name.size();
        // The exempt name must end the text or be followed by a backslash: "spool" matches the
        // start of "spooler.exe", but 'e' follows it, so that path is still mapped.
        if (end == text.size() || text[end] == L'\\')
            return false;
    }
    text.replace(pos, systemDir.size(), wow64Dir);
    return true;
}
