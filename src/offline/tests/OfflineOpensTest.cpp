// morbane-offline opens each file it examines once: the handlers read the
// descriptor the look opened, and nothing opens a file again (by its name or
// through /proc) while it is held. The opens are those the system traced
// (strace, with each descriptor's file).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sys/wait.h>

#include "PlantedVolume.h"
#include "testsupport/RequiredInput.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

using namespace offlinetest;

int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Opens {
    std::map<std::string, int> total;  // by the file opened
    std::map<std::string, int> again;  // opened while already open
    std::set<std::string> throughProc; // opened by a /proc/self/fd name
};

// Reads a trace of `strace -f -y -e trace=openat,open,close`: each line
// "PID call(...) = FD</file>" or "PID close(FD</file>) = 0".
Opens opensIn(const fs::path& trace)
{
    const std::regex opened(R"(^(\d+) +open(at)?\((.*)\) = (\d+)<(.*)>$)");
    const std::regex closed(R"(^(\d+) +close\((\d+)<.*)");
    std::map<std::string, std::map<std::string, std::string>> openFiles; // pid -> fd -> file
    Opens opens;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, opened)) {
            std::map<std::string, std::string>& fds = openFiles[m[1]];
            const std::string file = m[5];
            ++opens.total[file];
            for (const auto& [fd, held] : fds)
                if (held == file)
                    ++opens.again[file];
            fds[m[4]] = file;
            if (m[3].str().find("\"/proc/self/fd/") != std::string::npos)
                opens.throughProc.insert(file);
        } else if (std::regex_match(line, m, closed)) {
            openFiles[m[1]].erase(m[2]);
        }
    }
    return opens;
}

TEST(OfflineOpens, EachExaminedFileIsOpenedOnceAndReadThroughThatDescriptor)
{
    MORBANE_REQUIRE_INPUT(run("strace -V > /dev/null 2>&1") == 0, "strace is missing; run scripts/setup");
    TempDir dir;
    const fs::path root = dir.path() / "volume";
    PlantedVolume volume;
    ASSERT_TRUE(volume.plant(root, dir.path() / "outside"));
    const fs::path canonicalRoot = fs::canonical(root);
    std::vector<std::string> examined;
    for (const Planted& p : volume.files)
        examined.push_back((canonicalRoot / p.folder / p.name).string());
    examined.push_back((canonicalRoot / "Users/alice/Documents/clean.exe").string());

    for (const char* options : {"--whole-volume", "--clean --whole-volume"}) {
        SCOPED_TRACE(options);
        const fs::path trace = dir.path() / "trace";
        const fs::path log = dir.path() / "run.log";
        fs::remove(log); // the log is always a new file
        const std::string command = "strace -f -y -e trace=openat,open,close -o '" + trace.string() + "' " +
                                    MORBANE_OFFLINE_EXE + " " + options + " --log '" + log.string() + "' '" +
                                    root.string() + "' > '" + log.string() + ".out' 2>&1";
        ASSERT_NE(run(command), -1);
        const Opens opens = opensIn(trace);
        for (const std::string& file : examined) {
            SCOPED_TRACE(file);
            EXPECT_GE(opens.total.count(file) ? opens.total.at(file) : 0, 1) << "never opened";
            EXPECT_EQ(opens.again.count(file), 0u) << "opened again while held";
            EXPECT_EQ(opens.throughProc.count(file), 0u) << "opened through /proc";
        }
        fs::remove(trace);
        // The second run cleans a volume that the first one left unchanged.
    }
}

} // namespace
