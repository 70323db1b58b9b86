// morbane-offline on a planted volume: infected files of every generation
// in a profile, program folders and the system folder, clean files, links
// that lead off the volume, and real hives with the startup entries. The
// volume's folders are in other letter case than the registry names them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <sys/wait.h>

#include "HiveFiles.h"
#include "report/Sha256.h"
#include "testsupport/Factory.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

using namespace offlinetest;
using factory::Generation;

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

// One infected (or malware-only) file planted on the volume.
struct Planted {
    Generation generation;
    bool malwareOnly;
    std::string folder;  // below the root, as on the disk
    std::string name;
    std::string hostName;
    factory::Sample sample;
};

class OfflineVolume : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = dir_.path() / "volume";
        outside_ = dir_.path() / "outside";
        // The registry says "C:\Windows\System32", the disk has other case.
        const std::string system32 = "windows/SYSTEM32";
        const std::string config = system32 + "/Config";
        plant(Generation::Basic, false, "Users/alice/Downloads", "setup.exe", "setup-host.exe");
        plant(Generation::H, false, "Users/alice/appdata/ROAMING/Sub", "qwertyui.exe", "roaming-host.exe");
        plant(Generation::I, false, "Program Files/Tool", "tool.exe", "tool-host.exe");
        plant(Generation::J, false, "Program Files (x86)/Old", "old.exe", "old-host.exe");
        plant(Generation::K, false, system32, "mswinsvc.exe", "svc-host.exe");
        plant(Generation::Basic, true, system32, "wlgn.exe", "");
        plant(Generation::Basic, true, "Users/alice", "ghost.exe", "");

        clean_ = factory::makeHostProgram(77, L"clean.exe");
        write(root_ / "Users/alice/Documents/clean.exe", clean_.bytes);
        write(root_ / system32 / "userinit.exe", clean_.bytes);
        write(root_ / "Program Files/Spool/spoolerx.exe", clean_.bytes);

        // Off the volume, reached only through links on it.
        outsideSample_ = sampleOf(Generation::Basic, false, "outside-host.exe", 90);
        write(outside_ / "bait.exe", outsideSample_.file);
        fs::create_directory_symlink(outside_, root_ / "Users/alice/Downloads/elsewhere");
        fs::create_symlink(outside_ / "bait.exe", root_ / "Users/alice/Downloads/bait.exe");
        fs::create_directory_symlink(root_ / "Users/alice", root_ / "Users/Default User");

        fs::create_directories(root_ / config);
        ASSERT_TRUE(writeHive(root_ / config / "software", machineValues()));
        ASSERT_TRUE(writeHive(root_ / config / "SYSTEM", systemValues()));
        ASSERT_TRUE(writeHive(root_ / "Users/alice/ntuser.dat", userValues()));
        softwareHive_ = root_ / config / "software";
    }

    factory::Sample sampleOf(Generation generation, bool malwareOnly, const std::string& hostName, uint64_t seed)
    {
        factory::SampleSpec recipe;
        recipe.generation = generation;
        recipe.seed = seed;
        recipe.layout = 1;
        recipe.malwareOnly = malwareOnly;
        recipe.host = factory::makeHostProgram(seed, factory::pathOf(std::wstring(hostName.begin(), hostName.end())).wstring());
        std::optional<factory::Sample> sample = factory::makeSample(recipe);
        EXPECT_TRUE(sample);
        return sample ? *sample : factory::Sample{};
    }

    void plant(Generation generation, bool malwareOnly, const std::string& folder, const std::string& name,
               const std::string& hostName)
    {
        Planted p{generation, malwareOnly, folder, name, hostName,
                  sampleOf(generation, malwareOnly, hostName, 10 + planted_.size())};
        write(root_ / folder / name, p.sample.file);
        planted_.push_back(std::move(p));
    }

    static void write(const fs::path& path, const std::vector<uint8_t>& bytes)
    {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(factory::writeBytes(path, bytes));
    }

    static std::vector<PlantedValue> machineValues()
    {
        const std::string run = "Microsoft\\Windows\\CurrentVersion\\Run";
        const std::string winlogon = "Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
        return {
            {"Microsoft\\Windows NT\\CurrentVersion", "SystemRoot", kRegSz, {L"C:\\Windows"}},
            {run, "asdfghjk.exe", kRegSz, {L"\"C:\\Program Files\\Tool\\tool.exe\" /run"}},
            {run, "Spooler", kRegSz, {L"C:\\Program Files\\Spool\\spoolerx.exe"}},
            {"WOW6432Node\\" + run, "ZXCVBNMQ.EXE", kRegExpandSz, {L"%ProgramFiles(x86)%\\Old\\old.exe"}},
            {winlogon, "Userinit", kRegSz, {L"C:\\Windows\\system32\\userinit.exe,C:\\Windows\\System32\\wlgn.exe,"}},
            {winlogon, "Shell", kRegSz, {L"explorer.exe"}},
        };
    }

    static std::vector<PlantedValue> systemValues()
    {
        std::vector<PlantedValue> values = {{"Select", "Current", kRegDword, {}, 1}};
        for (const std::string set : {"ControlSet001", "ControlSet002"}) {
            values.push_back({set + "\\Services\\Abcdefgh", "ImagePath", kRegExpandSz,
                              {L"%SystemRoot%\\System32\\mswinsvc.exe -k netsvcs"}});
            values.push_back({set + "\\Services\\Spoolerx", "ImagePath", kRegSz,
                              {L"\"C:\\Program Files\\Spool\\spoolerx.exe\""}});
            // Not eight letters: its program is never judged.
            values.push_back({set + "\\Services\\abcdefg1", "ImagePath", kRegSz,
                              {L"C:\\Windows\\System32\\mswinsvc.exe"}});
        }
        return values;
    }

    static std::vector<PlantedValue> userValues()
    {
        const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
        return {
            {run, "qwertyui.exe", kRegMultiSz,
             {L"%APPDATA%\\Sub\\qwertyui.exe", L"C:\\Program Files\\Spool\\spoolerx.exe"}},
            // Not a dropped name: the value stays though its program is the threat's.
            {run, "Updater", kRegSz, {L"%USERPROFILE%\\AppData\\Roaming\\Sub\\qwertyui.exe"}},
            {"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Userinit", kRegSz,
             {L"C:\\Users\\alice\\ghost.exe"}},
        };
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
    fs::path root_;
    fs::path outside_;
    fs::path softwareHive_;
    fs::path log_;
    int runs_ = 0;
    std::vector<Planted> planted_;
    factory::HostProgram clean_;
    factory::Sample outsideSample_;
};

TEST_F(OfflineVolume, WithoutCleanNothingChangesAndEverythingIsReported)
{
    const auto before = snapshot(root_);
    const auto outsideBefore = snapshot(outside_);
    EXPECT_EQ(runOffline(""), 10);
    EXPECT_EQ(snapshot(root_), before);
    EXPECT_EQ(snapshot(outside_), outsideBefore);

    const std::string text = log();
    for (const char* expected : {"WARNING: Found infected service [Abcdefgh]",
                                 "WARNING: Found infected autorun value [asdfghjk.exe]",
                                 "WARNING: Found infected autorun value [ZXCVBNMQ.EXE]",
                                 "WARNING: Found infected autorun value [qwertyui.exe]",
                                 "WARNING: Found infected Winlogon value [Userinit]",
                                 "WARNING: Found malicious file during detection: '"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_EQ(text.find("Found infected autorun value [Updater]"), std::string::npos);
    EXPECT_EQ(text.find("Found infected Winlogon value [Shell]"), std::string::npos);
    // What lies off the volume is met only as a link that is not followed.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find("bait.exe") != std::string::npos || line.find("elsewhere") != std::string::npos)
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
    EXPECT_EQ(readBytes(root_ / "Users/alice/Documents/clean.exe"), clean_.bytes);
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
    for (const char* figure : {"\"hostsRestored\":5,", "\"filesMalwareOnly\":2,", "\"filesDisarmed\":7,",
                               "\"servicesRemoved\":2,", "\"startupValuesRemoved\":3,",
                               "\"startupValuesRepaired\":2,", "\"errors\":0,", "\"exitCode\":0}"})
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
