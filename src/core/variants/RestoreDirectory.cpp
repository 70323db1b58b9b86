#include "variants/RestoreDirectory.h"

#include "os/FileIo.h"
#include "paths/PathText.h"

std::wstring restoreDirectoryFor(const std::wstring& filePath)
{
    const std::wstring directory = directoryOf(filePath);
    if (directory != filePath)
        return directory;
    // Where the system's own paths use '/', the directory of such a path,
    // never a file named "C:\..." in the working directory.
    const auto slash = fileio::slashIsThePathSeparator() ? filePath.rfind(L'/') : std::wstring::npos;
    if (slash != std::wstring::npos)
        return filePath.substr(0, slash + 1);
    return L"C:\\";
}
