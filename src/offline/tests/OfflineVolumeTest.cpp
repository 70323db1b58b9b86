// morbane-offline on the planted volume (PlantedVolume.h): what it finds
// without cleaning, what cleaning leaves behind on the files and in the
// hives, and what it does with a broken hive and the paths given.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <sys/wait.h>

#include "PlantedVolume.h"
#include "report/Sha256.h"
#include "testsupport/Factory.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

using namespace offlinetest;

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> readBytes(const fs::path& path)
{
    const std::string text = readText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Every entry below root: a file's bytes, a link's target, a folder's mark.
std::map<std::string, std::string> snapshot(const fs::path& root)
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
        log_ = dir_.path() / ("run" + std::to_string(runs_++) + ".log");
        const std::string command = std::string(MORBANE_OFFLINE_EXE) + " " + options + " --log '" + log_.string() +
                                    "' '" + root_.string() + "' " + paths + " > '" + log_.string() + ".out' 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string log() const { return readText(log_); }

    // The names in a folder that match the pattern.
    std::vector<std::string> namesLike(const fs::path& folder, const std::string& pattern) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (std::regex_match(entry.path().filename().string(), std::regex(pattern)))
                names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir dir_;
    PlantedVolume volume_;
    const std::vector<Planted>& planted_ = volume_.files;
    fs::path root_;
    fs::path outside_;
    fs::path softwareHive_;
    fs::path log_;
    int runs_ = 0;
};

TEST_F(OfflineVolume, WithoutCleanNothingChangesAndEverythingIsReported)
{
    const auto before = snapshot(root_);
    const auto outsideBefore = snapshot(outside_);
    EXPECT_EQ(runOffline(""), 10);
    EXPECT_EQ(snapshot(root_), before);
    EXPECT_EQ(snapshot(outside_), outsideBefore);

    const std::string text = log();
    for (const char* expected :
         {"WARNING: Found infected service [Abcdefgh]", "WARNING: Found infected autorun value [asdfghjk.exe]",
          "WARNING: Found infected autorun value [ZXCVBNMQ.EXE]",
          "WARNING: Found infected autorun value [qwertyui.exe]", "WARNING: Found infected Winlogon value [Userinit]",
          "WARNING: Found malicious file during detection: '"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_EQ(text.find("Found infected autorun value [Updater]"), std::string::npos);
    EXPECT_EQ(text.find("Found infected autorun value [lnkbaitx.exe]"), std::string::npos);
    EXPECT_EQ(text.find("Found infected Winlogon value [Shell]"), std::string::npos);
    // What lies off the volume is met only as a link that is not followed.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find("/bait.exe") != std::string::npos || line.find("/elsewhere") != std::string::npos)
            EXPECT_NE(line.find("Skipping a link"), std::string::npos) << line;
}

TEST_F(OfflineVolume, CleanRestoresEveryHostDisarmsAndRepairsTheHives)
{
    const std::vector<uint8_t> oldSoftware = readBytes(softwareHive_);
    const auto outsideBefore = snapshot(outside_);
    const fs::path reportFile = dir_.path() / "report.jsonl";
    EXPECT_EQ(runOffline("--clean --report '" + reportFile.string() + "'"), 0) << readText(log_.string() + ".out");

    for (const Planted& p : planted_) {
        SCOPED_TRACE(p.folder + "/" + p.name);
        const fs::path folder = root_ / p.folder;
        EXPECT_FALSE(fs::exists(folder / p.name));
        const std::string stem = p.name.substr(0, p.name.rfind('.'));
        EXPECT_EQ(namesLike(folder, stem + "-[0-9]{4,5}\\.exe\\.virus").size(), 1u);
        if (!p.malwareOnly)
            EXPECT_EQ(readBytes(folder / p.hostName), p.sample.restoredBytes);
    }
    EXPECT_EQ(readBytes(root_ / "Users/alice/Documents/clean.exe"), volume_.clean.bytes);
    EXPECT_EQ(snapshot(outside_), outsideBefore);
    EXPECT_TRUE(fs::is_symlink(root_ / "Users/alice/Downloads/bait.exe"));

    // The old hive is kept beside the new one, byte for byte.
    const fs::path config = softwareHive_.parent_path();
    EXPECT_EQ(readBytes(config / "software.morbane-backup-1"), oldSoftware);

    OpenHive software(softwareHive_);
    ASSERT_NE(software.get(), nullptr);
    const std::string run = "Microsoft\\Windows\\CurrentVersion\\Run";
    const std::string winlogon = "Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
    EXPECT_FALSE(software.strings(run, "asdfghjk.exe"));
    EXPECT_FALSE(software.strings("WOW6432Node\\" + run, "ZXCVBNMQ.EXE"));
    EXPECT_TRUE(software.strings(run, "Spooler"));
    EXPECT_TRUE(software.strings(run, "lnkbaitx.exe"));
    EXPECT_EQ(software.strings(winlogon, "Userinit"),
              (std::vector<std::wstring>{L"C:\\Windows\\system32\\userinit.exe,"}));
    EXPECT_EQ(software.strings(winlogon, "Shell"), (std::vector<std::wstring>{L"explorer.exe"}));

    OpenHive system(config / "SYSTEM");
    ASSERT_NE(system.get(), nullptr);
    for (const std::string set : {"ControlSet001", "ControlSet002"}) {
        EXPECT_FALSE(system.hasKey(set + "\\Services\\Abcdefgh")) << set;
        EXPECT_TRUE(system.hasKey(set + "\\Services\\Spoolerx")) << set;
        EXPECT_TRUE(system.hasKey(set + "\\Services\\abcdefg1")) << set;
    }

    OpenHive user(root_ / "Users/alice/ntuser.dat");
    ASSERT_NE(user.get(), nullptr);
    const std::string userRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // The malicious piece is gone, the other piece stays.
    EXPECT_EQ(user.strings(userRun, "qwertyui.exe"),
              (std::vector<std::wstring>{L"C:\\Program Files\\Spool\\spoolerx.exe"}));
    EXPECT_TRUE(user.strings(userRun, "Updater"));
    EXPECT_FALSE(user.strings("Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Userinit"));

    // The report: every restored host with its digest, the summary last.
    const std::string lines = readText(reportFile);
    EXPECT_EQ(lines.rfind("{\"type\":\"start\"", 0), 0u);
    for (const Planted& p : planted_)
        if (!p.malwareOnly)
            EXPECT_NE(lines.find("\"sha256\":\"" + report::toHex(report::sha256(p.sample.restoredBytes.data(),
                                                                                p.sample.restoredBytes.size()))),
                      std::string::npos)
                << p.name;
    const std::string summary = lines.substr(lines.rfind("{\"type\""));
    for (const char* figure :
         {"\"hostsRestored\":5,", "\"filesMalwareOnly\":2,", "\"filesDisarmed\":7,", "\"servicesRemoved\":2,",
          "\"startupValuesRemoved\":3,", "\"startupValuesRepaired\":2,", "\"errors\":0,", "\"exitCode\":0}"})
        EXPECT_NE(summary.find(figure), std::string::npos) << figure << " in " << summary;

    // What is left is clean.
    EXPECT_EQ(runOffline("--whole-volume"), 2) << log();
}

TEST_F(OfflineVolume, AHiveThatCannotBeOpenedIsAnErrorLine)
{
    write(softwareHive_, std::vector<uint8_t>(8192, 'x'));
    EXPECT_EQ(runOffline("--clean"), 0);
    EXPECT_NE(log().find("ERROR: Couldn't open registry hive: '"), std::string::npos);
    EXPECT_EQ(readBytes(softwareHive_), std::vector<uint8_t>(8192, 'x'));
}

TEST_F(OfflineVolume, GivenPathsAndTheWholeVolume)
{
    // A clean machine: only files the walks meet are found.
    writeHive(softwareHive_, {});
    writeHive(softwareHive_.parent_path() / "SYSTEM", {});
    writeHive(root_ / "Users/alice/ntuser.dat", {});
    EXPECT_EQ(runOffline("", "'Program Files/Tool'"), 10);
    EXPECT_NE(log().find("Found malicious file during detection: '" + (root_ / "Program Files/Tool/tool.exe").string()),
              std::string::npos);
    EXPECT_EQ(log().find("old.exe'"), std::string::npos);
    EXPECT_EQ(runOffline("--clean --whole-volume"), 0);
    for (const Planted& p : planted_)
        EXPECT_FALSE(fs::exists(root_ / p.folder / p.name)) << p.name;
}

} // namespace
