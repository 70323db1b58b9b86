#include "testsupport/SampleWriter.h"

#include <fstream>

namespace factory {

namespace fs = std::filesystem;

std::string utf8Of(const std::wstring& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        // A UTF-16 pair where wchar_t is 16-bit.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            const uint32_t low = static_cast<uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

fs::path pathOf(const std::wstring& name)
{
    if (sizeof(wchar_t) == 2)
        return fs::path(name);
    return fs::u8path(utf8Of(name));
}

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
    result.file = dir / pathOf(fileName);
    if (!writeBytes(result.file, sample.file))
        return false;
    if (sample.hasHost && sample.expectationValid && !sample.restoredName.empty()) {
        const fs::path expectedDir = dir / "expected" / pathOf(fileName);
        fs::create_directories(expectedDir, ec);
        result.expectedHost = expectedDir / pathOf(sample.restoredName);
        if (!writeBytes(result.expectedHost, sample.restoredBytes))
            return false;
    }
    if (written)
        *written = result;
    return true;
}

} // namespace factory
