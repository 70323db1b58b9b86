/*
 * Builds scratch file names from a directory and a 64-bit number, by default the time-stamp
 * counter, written as fixed-width hexadecimal.
 */
#include "os/TempFiles.h"
#include "os/FileIo.h"
#include "base/TimeStampCounter.h"

namespace {

bool endsWithSeparator(const std::wstring& path)
{
    return !path.empty() && (path.back() == L'\\' || path.back() == L'/');
}

} // namespace

std::wstring tempFileName(const std::wstring& directory, uint64_t counter)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring name(16, L'0');
    // Fills from the last digit backwards, four bits at a time: counter 0x2A gives
    // 000000000000002A.
    for (int i = 15; i >= 0; --i) {
        name[static_cast<std::size_t>(i)] = digits[counter & 0xF];
        counter >>= 4;
    }
    std::wstring path = directory;
    if (!endsWithSeparator(path))
        path += L'\\';
    return path + name + L".tmp";
}

std::wstring tempFileName(const std::wstring& directory)
{
    return tempFileName(directory, readTimeStampCounter());
}
