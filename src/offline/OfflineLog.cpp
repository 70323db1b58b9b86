#include "OfflineLog.h"

#include <cstdio>
#include <cwchar>

#include "log/ControlEscape.h"
#include "log/Log.h"
#include "os/Utf8.h"

namespace offline {

void note(const wchar_t* level, const std::wstring& text, bool console)
{
    // Names on the volume are the attacker's: a CR or LF in one must not
    // start a forged line, an escape sequence must not reach the terminal.
    if (theLog.isOpen())
        logRecord(level) << escapeControlCharacters(text) << L"\r\n";
    const bool serious = level == kLogWarning || level == kLogError;
    if (serious || console)
        say(std::wstring(level ? level : L"") + text);
}

void say(const std::wstring& text)
{
    const std::string line = fileio::wideToUtf8Shown(escapeControlCharacters(text)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace offline
