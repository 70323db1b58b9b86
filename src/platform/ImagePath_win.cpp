/*
 * Binds the image-path search to the system's environment expansion and file checks.
 */
#include "platform/ImagePath.h"
#include "platform/Environment.h"
#include "platform/FileTests.h"

std::wstring extractImagePath(const std::wstring& commandLine)
{
    return extractImagePath(commandLine, tryExpandEnvironmentStrings, isExistingFile);
}
