#include "OfflineLog.h"

#include <cstdio>
#include <cwchar>

#include "log/Log.h"
#include "os/Utf8.h"

namespace offline {

void note(const wchar_t* level, const std::wstring& text, bool console)
{
    if (theLog.isOpen())
        logRecord(level) << text << L"\r\n";
    const bool serious = level == kLogWarning || level == kLogError;
    if (serious || console)
        say(std::wstring(level ? level : L"") + text);
}

void say(const std::wstring& text)
{
    const std::string line = fileio::wideToUtf8Shown(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace offline
