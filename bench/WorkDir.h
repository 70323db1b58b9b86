#pragma once
// A directory of the benchmark's own, removed at exit, for its files and
// for the handlers' scratch files: the temporary directory points into its
// "scratch" folder, so a benchmark never writes into the user's.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace benchsupport {

inline std::filesystem::path& workDirSlot()
{
    static std::filesystem::path dir;
    return dir;
}

// The directory, made on the first call under the name prefix given then.
inline const std::filesystem::path& workDir(const char* prefix)
{
    namespace fs = std::filesystem;
    fs::path& dir = workDirSlot();
    if (dir.empty()) {
        dir = fs::temp_directory_path() / (prefix + std::to_string(std::rand()));
        fs::create_directories(dir / "scratch");
#ifdef _WIN32
        _wputenv((L"TMP=" + (dir / "scratch").wstring()).c_str());
        _wputenv((L"TEMP=" + (dir / "scratch").wstring()).c_str());
#else
        setenv("TMPDIR", (dir / "scratch").string().c_str(), 1);
#endif
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(workDirSlot(), ignored);
        });
    }
    return dir;
}

} // namespace benchsupport
