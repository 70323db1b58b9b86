/*
 * Finds the folder for temporary files. tempDirectory asks the system for its temp path and
 * expands it to long names. fallbackTempDirectory builds the Windows folder plus "Temp". Both end
 * in a backslash and return an empty string when any call fails or does not fit the buffer.
 */
#include "os/TempFiles.h"
#include "os/PathLimits.h"

#include <windows.h>

std::wstring tempDirectory()
{
    wchar_t shortForm[kPathBufferChars];
    // A result of the buffer's size or more is the size the call needed.
    const DWORD shortLength = GetTempPathW(static_cast<DWORD>(kPathBufferChars), shortForm);
    if (shortLength == 0 || shortLength >= kPathBufferChars)
        return std::wstring();
    wchar_t longForm[kPathBufferChars];
    // Expands short 8.3 parts such as PROGRA~1 to their long names; as with the call above, a
    // result of the buffer's size or more is treated as failure.
    const DWORD longLength = GetLongPathNameW(shortForm, longForm, static_cast<DWORD>(kPathBufferChars));
    if (longLength == 0 || longLength >= kPathBufferChars)
        return std::wstring();
    std::wstring result(longForm, longLength);
    if (result.back() != L'\\' && result.back() != L'/')
        result += L'\\';
    return result;
}

std::wstring fallbackTempDirectory()
{
    wchar_t buffer[kPathBufferChars];
    const UINT length = GetSystemWindowsDirectoryW(buffer, static_cast<UINT>(kPathBufferChars));
    if (length == 0 || length >= kPathBufferChars)
        return std::wstring();
    std::wstring result(buffer, length);
    if (result.back() != L'\\')
        result += L'\\';
    return result + L"Temp\\";
}
