#include "variants/RestoreDirectory.h"

#include "paths/PathText.h"

std::wstring restoreDirectoryFor(const std::wstring& filePath)
{
    const std::wstring directory = directoryOf(filePath);
    if (directory != filePath)
        return directory;
    // A path with '/' separators only (the cleaner hands on backslashes; the
    // portable builds' own paths use '/'): the directory of such a path, never
    // a file named "C:\..." in the working directory.
    const auto slash = filePath.rfind(L'/');
    if (slash != std::wstring::npos)
        return filePath.substr(0, slash + 1);
    return L"C:\\";
}
