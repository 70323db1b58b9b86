#pragma once
// The handlers' scratch files. Each is a file the handler creates new, so
// that a file someone else placed under the drawn name is never truncated,
// and never deleted afterwards: only a name this returns is the handler's.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "streams/FileSpec.h"
#include "streams/GenericBufferedStream.h"

// How many names are drawn in one directory before it counts as unusable.
constexpr int kScratchNameTries = 16;

// Creates a new scratch file and opens a buffered stream on it over window.
// The temporary directory comes first; when no file can be made there (it
// is unknown, missing or refuses the create), the fallback directory of
// TempFiles.h is used, and a WARNING says so once for as long as that
// lasts. A drawn name that is taken is left alone and another one drawn
// (from nameCounter, the time-stamp counter by default). On success path
// holds the new file's name; on failure the result is null, path is empty,
// nothing was created, and an ERROR says so once for as long as that lasts.
std::unique_ptr<streams::BufferedFile> createScratchFile(const streams::BufferSpec& window, std::wstring& path);
std::unique_ptr<streams::BufferedFile> createScratchFile(const streams::BufferSpec& window, std::wstring& path,
                                                         const std::function<uint64_t()>& nameCounter);

// How many scratch files this process has created, so that the cost of a
// scan in files made in the temporary directory can be seen.
uint64_t scratchFilesCreated();
