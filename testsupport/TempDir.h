/*
 * Gives each test its own scratch directory, named from a steady-clock tick count and a
 * process-wide counter, created in the constructor and removed recursively in the destructor.
 * Helpers build file paths inside it, list its entries, and read or write whole files in binary.
 */
#pragma once
// A fresh directory under the system's temporary directory, removed with all
// its contents when the test ends.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

class TempDir {
public:
    TempDir()
    {
        // The counter separates two directories made within the same clock tick, and being atomic
        // it gives concurrent constructions distinct numbers.
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() /
                ("morbane-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ignored;
        // Owner permissions are restored first so that remove_all can enter and delete anything a
        // test made read-only; errors are swallowed so the destructor cannot throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::wstring file(const std::wstring& name) const { return (path_ / name).wstring(); }
    // The names of the directory's entries.
    std::vector<std::wstring> entries() const
    {
        std::vector<std::wstring> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().wstring());
        return names;
    }

private:
    std::filesystem::path path_;
};

// When the file cannot be opened, the stream iterator starts at end and the result is empty.
inline std::vector<unsigned char> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The default open mode truncates an existing file before writing.
inline void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}
