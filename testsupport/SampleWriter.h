#pragma once
// Stores a sample in a directory: the sample file under the given name, and
// the expected restored host under <dir>/expected/<sample file name>/<restored name>
// (kept apart so that the cleaner's own output beside the sample does not
// collide with it).

#include <filesystem>
#include <string>

#include "testsupport/Factory.h"

namespace factory {

struct WrittenSample {
    std::filesystem::path file;
    std::filesystem::path expectedHost; // empty for malware-only samples
};

// Returns false when a file cannot be written.
bool writeSample(const Sample& sample, const std::filesystem::path& dir, const std::wstring& fileName,
                 WrittenSample* written = nullptr);
bool writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// UTF-8 form of a wide text, and a path made from a wide name without the
// locale's help (the C locale cannot convert non-ASCII names on Linux).
std::string utf8Of(const std::wstring& text);
std::filesystem::path pathOf(const std::wstring& name);

} // namespace factory
