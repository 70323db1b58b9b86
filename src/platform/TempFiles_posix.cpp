#include "platform/TempFiles.h"
#include "platform/fileio/FileIo.h"

std::wstring tempDirectory()
{
    return fileio::tempDirectory();
}
