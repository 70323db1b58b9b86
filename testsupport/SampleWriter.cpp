#include "testsupport/SampleWriter.h"

#include <fstream>

namespace factory {

namespace fs = std::filesystem;

bool writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool writeSample(const Sample& sample, const fs::path& dir, const std::wstring& fileName, WrittenSample* written)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    WrittenSample result;
    result.file = dir / fs::path(fileName);
    if (!writeBytes(result.file, sample.file))
        return false;
    if (sample.hasHost && sample.expectationValid && !sample.restoredName.empty()) {
        const fs::path expectedDir = dir / "expected" / fs::path(fileName);
        fs::create_directories(expectedDir, ec);
        result.expectedHost = expectedDir / fs::path(sample.restoredName);
        if (!writeBytes(result.expectedHost, sample.restoredBytes))
            return false;
    }
    if (written)
        *written = result;
    return true;
}

} // namespace factory
