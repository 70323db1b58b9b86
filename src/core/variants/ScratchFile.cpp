/*
 * Creates each scratch file with create-new semantics, first in the temporary directory and then
 * in the fallback one, drawing names from a counter. createIn retries only while the drawn name is
 * taken. lastPlace remembers where the previous file went, so enter logs a change of place once
 * and not per file. created counts every file made, for scratchFilesCreated.
 */
#include "variants/ScratchFile.h"

#include "log/Log.h"
#include "os/TempFiles.h"
#include "os/FileIo.h"
#include "base/TimeStampCounter.h"

namespace {

// Which directory the last scratch file went to, so that a change is logged
// once and not for every file (the program is single-threaded).
enum class Place { Temporary, Fallback, None };
Place lastPlace = Place::Temporary;
uint64_t created = 0;

std::unique_ptr<streams::BufferedFile> createIn(const std::wstring& directory, const streams::BufferSpec& window,
                                                std::wstring& path, const std::function<uint64_t()>& nameCounter)
{
    if (directory.empty())
        return nullptr;
    // Each try draws a fresh name from nameCounter; after kScratchNameTries taken names the
    // directory is given up.
    for (int tries = 0; tries < kScratchNameTries; ++tries) {
        const std::wstring name = tempFileName(directory, nameCounter());
        streams::FileSpec fileSpec;
        fileSpec.path = name.c_str();
        fileSpec.mode = streams::FileSpec::CreateNew;
        auto stream = std::make_unique<streams::BufferedFile>(&window, 0, 0, &fileSpec);
        if (stream->getError() == 0) {
            ++created;
            path = name;
            return stream;
        }
        // Only a name that is taken is worth another draw; any other
        // failure is the directory's.
        if (fileio::getFileAttributes(name.c_str()) == fileio::kInvalidAttributes)
            return nullptr;
    }
    // Reached only when every drawn name was already taken.
    return nullptr;
}

void enter(Place place, const std::wstring& fallback)
{
    // Same place as last time: nothing is logged again.
    if (place == lastPlace)
        return;
    lastPlace = place;
    if (place == Place::Fallback)
        logRecord(kLogWarning) << L"The temporary directory can't be used; scratch files go to '" << fallback
                               << L"'\r\n";
    else if (place == Place::None)
        logRecord(kLogError) << L"Couldn't create a scratch file in the temporary directory or in '" << fallback
                             << L"'; files can't be examined\r\n";
}

} // namespace

std::unique_ptr<streams::BufferedFile> createScratchFile(const streams::BufferSpec& window, std::wstring& path)
{
    return createScratchFile(window, path, readTimeStampCounter);
}

std::unique_ptr<streams::BufferedFile> createScratchFile(const streams::BufferSpec& window, std::wstring& path,
                                                         const std::function<uint64_t()>& nameCounter)
{
    // Cleared first, so on failure the caller gets an empty path.
    path.clear();
    if (auto stream = createIn(tempDirectory(), window, path, nameCounter)) {
        // Set directly, without a log line, so that a later move to the fallback directory warns
        // again.
        lastPlace = Place::Temporary;
        return stream;
    }
    const std::wstring fallback = fallbackTempDirectory();
    auto stream = createIn(fallback, window, path, nameCounter);
    // A failed fallback records None, so the error is logged once until a create succeeds
    // somewhere.
    enter(stream ? Place::Fallback : Place::None, fallback);
    return stream;
}

uint64_t scratchFilesCreated()
{
    return created;
}
