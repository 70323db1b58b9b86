/*
 * Joins the shared image-path extraction to the system's environment expansion and its
 * existing-file test.
 */
#include "paths/ImagePath.h"
#include "paths/Environment.h"
#include "os/FileTests.h"
#include "platform/SystemPaths.h"

std::wstring extractImagePath(const std::wstring& commandLine)
{
    return extractImagePath(commandLine, tryExpandEnvironmentStrings, isExistingFile);
}
