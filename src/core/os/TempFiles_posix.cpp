/*
 * Both directories come from the file layer or the fixed /tmp/.
 */
#include "os/TempFiles.h"
#include "os/FileIo.h"

std::wstring tempDirectory()
{
    return fileio::tempDirectory();
}

std::wstring fallbackTempDirectory()
{
    return L"/tmp/";
}
