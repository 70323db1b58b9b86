/*
 * Classifies a path by fileio::getFileAttributes; a path whose attributes cannot be read is
 * neither a file nor a directory.
 */
#include "os/FileTests.h"
#include "os/FileIo.h"

bool isExistingFile(const std::wstring& path)
{
    const uint32_t attributes = fileio::getFileAttributes(path.c_str());
    return attributes != fileio::kInvalidAttributes && (attributes & fileio::AttrDirectory) == 0;
}

bool isExistingDirectory(const std::wstring& path)
{
    const uint32_t attributes = fileio::getFileAttributes(path.c_str());
    return attributes != fileio::kInvalidAttributes && (attributes & fileio::AttrDirectory) != 0;
}
