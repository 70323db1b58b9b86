/*
 * On POSIX, the temporary directory comes from the file layer, with /tmp/ as the fallback.
 */
#include "platform/TempFiles.h"
#include "platform/fileio/FileIo.h"

std::wstring tempDirectory()
{
    return fileio::tempDirectory();
}

std::wstring fallbackTempDirectory()
{
    return L"/tmp/";
}
