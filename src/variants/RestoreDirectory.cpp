#include "variants/RestoreDirectory.h"

#include "platform/PathText.h"

std::wstring restoreDirectoryFor(const std::wstring& filePath)
{
    const std::wstring directory = directoryOf(filePath);
    if (directory != filePath)
        return directory;
#ifndef _WIN32
    // Hosts whose own separator is '/' (the portable test builds): the
    // directory of such a path, never a file named "C:\..." in the working
    // directory.
    const auto slash = filePath.rfind(L'/');
    if (slash != std::wstring::npos)
        return filePath.substr(0, slash + 1);
#endif
    return L"C:\\";
}
