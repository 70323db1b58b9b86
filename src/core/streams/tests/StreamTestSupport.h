#pragma once
// Helpers of the stream tests: a private temporary directory, whole-file
// reads and writes, and an output stream that records the writes it gets.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "os/FileIo.h"
#include "streams/IStream.h"

namespace streamtest {

using Bytes = std::vector<uint8_t>;

// A fresh directory under the file layer's temporary directory, removed
// with its contents when the test ends.
class TempDir {
public:
    TempDir()
    {
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::path(fileio::tempDirectory()) /
                ("morbane-streams-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ignored;
        // Read-only files must become writable before Windows deletes them.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
            try {
                fileio::setFileAttributes(entry.path().wstring().c_str(), fileio::AttrNormal);
            } catch (const std::exception&) {
                // a name the locale cannot convert; POSIX deletes it anyway
            }
        }
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Joined by hand: std::filesystem would convert non-ASCII names through
    // the C locale.
    std::wstring file(const std::wstring& name) const
    {
        return path_.wstring() + wchar_t(std::filesystem::path::preferred_separator) + name;
    }
    // The entries' names as the system stores them (UTF-8 bytes on POSIX).
    std::vector<std::string> nativeNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
#ifdef _WIN32
            const std::wstring w = entry.path().filename().wstring();
            names.push_back(std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t)));
#else
            names.push_back(entry.path().filename().string());
#endif
        }
        return names;
    }
    size_t entryCount() const
    {
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(path_); it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

private:
    std::filesystem::path path_;
};

inline Bytes readBytes(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::wstring& path, const Bytes& bytes)
{
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline bool exists(const std::wstring& path)
{
    return fileio::getFileAttributes(path.c_str()) != fileio::kInvalidAttributes;
}

// Bytes i * 7 + seed, so that misplaced bytes show.
inline Bytes pattern(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 7 + seed + (i >> 8));
    return b;
}

// Records each write; accepts at most `limit` bytes per call.
class RecordingOutput : public streams::IStream {
public:
    int32_t streamType() override { return 0; }
    uint64_t seek(int64_t offset, int32_t whence) override { return whence == 0 ? uint64_t(offset) : 0; }
    uint64_t size() override { return data.size(); }
    uint64_t tell() override { return data.size(); }
    int32_t read(void*, uint32_t) override { return -1; }
    int32_t peekAt(void*, uint32_t, int64_t) override { return -1; }
    bool copyTo(streams::OutputStream*, int64_t) override { return false; }
    int32_t write(const void* buf, uint32_t len) override
    {
        calls.push_back(len);
        uint32_t n = len < limit ? len : limit;
        const uint8_t* p = static_cast<const uint8_t*>(buf);
        data.insert(data.end(), p, p + n);
        return int32_t(n);
    }
    int32_t pokeAt(const void*, uint32_t, int64_t) override { return -1; }

    std::vector<uint32_t> calls;
    Bytes data;
    uint32_t limit = 0xFFFFFFFFu;
};

} // namespace streamtest
