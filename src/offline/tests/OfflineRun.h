#pragma once
// Runs of morbane-offline on a planted volume for the tests, and what they
// look at afterwards: files' bytes, a snapshot of a tree, the log, and a
// hive as a second reader (reglookup, not hivex) sees it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "PlantedVolume.h"
#include "testsupport/TempDir.h"

namespace offlinetest {

namespace fs = std::filesystem;

inline std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A figure of a report's summary record (its last), -1 when it has none.
inline long long summaryFigure(const std::string& report, const std::string& name)
{
    const std::size_t start = report.rfind("{\"type\"");
    const std::string summary = start == std::string::npos ? std::string() : report.substr(start);
    const std::size_t at = summary.find("\"" + name + "\":");
    return at == std::string::npos ? -1 : std::stoll(summary.substr(at + name.size() + 3));
}

// How often part stands in text.
inline std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Every entry below root: a file's bytes, a link's target, a folder's mark.
inline std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> result;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string key = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            result[key] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            result[key] = "folder";
        else
            result[key] = readText(it->path());
    }
    return result;
}

// The output of a command; nullopt when it could not be run or failed.
inline std::optional<std::string> commandOutput(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe.get())) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe.release());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

// A hive as reglookup reads it: "/Key/Path/value" -> "TYPE,data" (data
// with reglookup's %XX escapes undone); keys as "/Key/Path" -> "KEY".
// nullopt when reglookup cannot read the hive.
inline std::optional<std::map<std::string, std::string>> secondReader(const fs::path& hive)
{
    const std::optional<std::string> out = commandOutput("reglookup -H '" + hive.string() + "' 2>/dev/null");
    if (!out)
        return std::nullopt;
    std::map<std::string, std::string> entries;
    std::size_t start = 0;
    for (std::size_t end; (end = out->find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out->substr(start, end - start);
        // PATH,TYPE,VALUE,MTIME: the path and value have their commas escaped.
        const std::size_t a = line.find(','), b = line.find(',', a + 1), c = line.find(',', b + 1);
        if (c == std::string::npos)
            continue;
        std::string value = line.substr(b + 1, c - b - 1), plain;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '%' && i + 2 < value.size()) {
                plain += char(std::stoi(value.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                plain += value[i];
            }
        }
        const std::string type = line.substr(a + 1, b - a - 1);
        entries[line.substr(0, a)] = type == "KEY" ? type : type + "," + plain;
    }
    return entries;
}

// Every file's access time, after setting it before its modification time,
// where a read would update it (relatime).
inline std::map<std::string, int64_t> agedAccessTimes(const fs::path& root)
{
    std::map<std::string, int64_t> times;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        const timespec aged[2] = {{1577836800, 0}, {1577836800 + 86400, 0}};
        struct stat st;
        if (::utimensat(AT_FDCWD, entry.path().c_str(), aged, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::lstat(entry.path().c_str(), &st) == 0)
            times[entry.path().string()] = int64_t(st.st_atim.tv_sec);
    }
    return times;
}

inline std::map<std::string, int64_t> accessTimes(const std::map<std::string, int64_t>& of)
{
    std::map<std::string, int64_t> times;
    for (const auto& [path, time] : of) {
        struct stat st;
        times[path] = ::lstat(path.c_str(), &st) == 0 ? int64_t(st.st_atim.tv_sec) : -1;
    }
    return times;
}

// Runs the program on a volume, a log file of its own per run.
class OfflineRunner {
public:
    explicit OfflineRunner(const fs::path& folder) : folder_(folder) { }

    int run(const fs::path& root, const std::string& options, const std::string& paths = "")
    {
        log_ = folder_ / ("run" + std::to_string(runs_++) + ".log");
        const std::string command = std::string(MORBANE_OFFLINE_EXE) + " " + options + " --log '" + log_.string() +
                                    "' '" + root.string() + "' " + paths + " > '" + log_.string() + ".out' 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string log() const { return readText(log_); }
    std::string console() const { return readText(log_.string() + ".out"); }

private:
    fs::path folder_;
    fs::path log_;
    int runs_ = 0;
};

// The names in a folder that match the pattern.
inline std::vector<std::string> namesLike(const fs::path& folder, const std::string& pattern)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (std::regex_match(entry.path().filename().string(), std::regex(pattern)))
            names.push_back(entry.path().filename().string());
    return names;
}

// The planted volume in a folder of the test's own, and runs on it.
class OfflineVolume : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = dir_.path() / "volume";
        outside_ = dir_.path() / "outside";
        ASSERT_TRUE(volume_.plant(root_, outside_));
        softwareHive_ = volume_.softwareHive;
    }

    void write(const fs::path& path, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(factory::writeBytes(path, bytes));
    }

    int runOffline(const std::string& options, const std::string& paths = "")
    {
        return runner_.run(root_, options, paths);
    }

    std::string log() const { return runner_.log(); }

    TempDir dir_;
    PlantedVolume volume_;
    const std::vector<Planted>& planted_ = volume_.files;
    fs::path root_;
    fs::path outside_;
    fs::path softwareHive_;
    OfflineRunner runner_{dir_.path()};
};

} // namespace offlinetest
