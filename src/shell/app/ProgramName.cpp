/*
 * Produces the two parts of the log file name: the executable's file name cut from its module
 * path, and a stamp of local time and process id. logFileStamp only gathers the clock and the id
 * and leaves the layout to formatLogFileStamp, which can be called with any values.
 */
#include "app/ProgramName.h"

#include <cwchar>

std::wstring fileNameOfPath(const std::wstring& path)
{
    const std::size_t slash = path.rfind(L'\\');
    // For C:\x\cleaner.exe rfind gives 4, so the result is cleaner.exe.
    return slash == std::wstring::npos ? std::wstring() : path.substr(slash + 1);
}

std::wstring moduleFileName()
{
    // A path cut at MAX_PATH characters is used as far as it goes.
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring full(path, length);
    return fileNameOfPath(full.substr(0, full.find(L'\0')));
}

std::wstring formatLogFileStamp(const SYSTEMTIME& localTime, DWORD processId)
{
    wchar_t stamp[64];
    std::swprintf(stamp, sizeof stamp / sizeof stamp[0], L"%04d%02d%02d.%02d%02d%02d.%d", localTime.wYear,
                  localTime.wMonth, localTime.wDay, localTime.wHour, localTime.wMinute, localTime.wSecond,
                  static_cast<int>(processId));
    return stamp;
}

std::wstring logFileStamp()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return formatLogFileStamp(now, GetCurrentProcessId());
}
