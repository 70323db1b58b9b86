// morbane-offline on the planted volume (PlantedVolume.h): what it finds
// without cleaning, what cleaning leaves behind on the files and in the
// hives, and what it does with a broken hive and the paths given.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>

#include "OfflineRun.h"
#include "report/Sha256.h"
#include "testsupport/Factory.h"

namespace fs = std::filesystem;

namespace {

using namespace offlinetest;

TEST_F(OfflineVolume, WithoutCleanNothingChangesAndEverythingIsReported)
{
    const auto before = snapshot(root_);
    const auto outsideBefore = snapshot(outside_);
    const auto atimes = agedAccessTimes(root_);
    ASSERT_FALSE(atimes.empty());
    EXPECT_EQ(runOffline(""), 10);
    // Not even the access times: every file is read with O_NOATIME.
    EXPECT_EQ(accessTimes(atimes), atimes);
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
    const fs::path config = softwareHive_.parent_path();
    const std::string run = "Microsoft\\Windows\\CurrentVersion\\Run";
    const std::string runPath = "/Microsoft/Windows/CurrentVersion/Run/";
    const std::string winlogonPath = "/Microsoft/Windows NT/CurrentVersion/Winlogon/";
    const std::string userRunPath = "/Software/Microsoft/Windows/CurrentVersion/Run/";

    // The planted hives as a reader other than hivex sees them.
    {
        auto software = secondReader(softwareHive_);
        auto system = secondReader(config / "SYSTEM");
        auto user = secondReader(volume_.userHive);
        ASSERT_TRUE(software && system && user) << "reglookup (scripts/setup) reads the planted hives";
        EXPECT_EQ((*software)[runPath + "asdfghjk.exe"], "SZ,\"C:\\Program Files\\Tool\\tool.exe\" /run");
        EXPECT_EQ((*software)["/WOW6432Node" + runPath + "ZXCVBNMQ.EXE"],
                  "EXPAND_SZ,%ProgramFiles(x86)%\\Old\\old.exe");
        EXPECT_EQ((*software)[winlogonPath + "Userinit"],
                  "SZ,C:\\Windows\\system32\\userinit.exe,C:\\Windows\\System32\\wlgn.exe,");
        for (const std::string set : {"/ControlSet001", "/ControlSet002"})
            EXPECT_EQ((*system)[set + "/Services/Abcdefgh/ImagePath"],
                      "EXPAND_SZ,%SystemRoot%\\System32\\mswinsvc.exe -k netsvcs");
        EXPECT_EQ((*user)[userRunPath + "qwertyui.exe"],
                  "MULTI_SZ,%APPDATA%\\Sub\\qwertyui.exe|C:\\Program Files\\Spool\\spoolerx.exe");
    }
    const fs::path reportFile = dir_.path() / "report.jsonl";
    EXPECT_EQ(runOffline("--clean --report '" + reportFile.string() + "'"), 0) << runner_.console();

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
    EXPECT_EQ(readBytes(config / "software.morbane-backup-1"), oldSoftware);

    // The written hives as the second reader sees them.
    {
        auto software = secondReader(softwareHive_);
        auto system = secondReader(config / "SYSTEM");
        auto user = secondReader(volume_.userHive);
        ASSERT_TRUE(software && system && user) << "reglookup reads the written hives";
        EXPECT_FALSE(software->count(runPath + "asdfghjk.exe"));
        EXPECT_FALSE(software->count("/WOW6432Node" + runPath + "ZXCVBNMQ.EXE"));
        EXPECT_EQ((*software)[runPath + "Spooler"], "SZ,C:\\Program Files\\Spool\\spoolerx.exe");
        EXPECT_EQ((*software)[winlogonPath + "Userinit"], "SZ,C:\\Windows\\system32\\userinit.exe,");
        EXPECT_EQ((*software)[winlogonPath + "Shell"], "SZ,explorer.exe");
        for (const std::string set : {"/ControlSet001", "/ControlSet002"}) {
            EXPECT_FALSE(system->count(set + "/Services/Abcdefgh")) << set;
            EXPECT_EQ((*system)[set + "/Services/Spoolerx"], "KEY") << set;
        }
        EXPECT_EQ((*user)[userRunPath + "qwertyui.exe"], "MULTI_SZ,C:\\Program Files\\Spool\\spoolerx.exe");
        EXPECT_FALSE(user->count("/Software/Microsoft/Windows NT/CurrentVersion/Winlogon/Userinit"));
    }

    OpenHive software(softwareHive_);
    ASSERT_NE(software.get(), nullptr);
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

TEST_F(OfflineVolume, ALookCountsWhatCleaningWouldDoAndEveryVerdict)
{
    const fs::path look = dir_.path() / "look.jsonl";
    EXPECT_EQ(runOffline("--report '" + look.string() + "'"), 10);
    const std::string records = readText(look);
    EXPECT_NE(records.find("\"detectOnly\":true"), std::string::npos);
    // Each file found is malicious and to be disarmed; the Run pieces and
    // the user's Userinit to be removed, the machine's repaired; the
    // service once for each control set, as cleaning counts it.
    const long long files = countOf(records, "\"type\":\"finding\",\"time\"") -
                            countOf(records, "\"area\":\"run-value\"") -
                            countOf(records, "\"area\":\"winlogon-value\"") - countOf(records, "\"area\":\"service\"");
    EXPECT_GT(files, 0);
    EXPECT_EQ(summaryFigure(records, "filesMalicious"), files);
    EXPECT_EQ(summaryFigure(records, "filesDisarmed"), files);
    EXPECT_EQ(summaryFigure(records, "startupValuesRemoved"), 4);
    EXPECT_EQ(summaryFigure(records, "startupValuesRepaired"), 1);
    EXPECT_EQ(summaryFigure(records, "servicesRemoved"), 2);
    EXPECT_EQ(summaryFigure(records, "errors"), 0);

    // The program a Run value names is a file examined like any the walks
    // meet: one Run value more, one verdict more.
    writeHive(softwareHive_, {});
    writeHive(softwareHive_.parent_path() / "SYSTEM", {});
    writeHive(root_ / "Users/alice/ntuser.dat", {});
    const fs::path without = dir_.path() / "without.jsonl";
    EXPECT_EQ(runOffline("--report '" + without.string() + "'"), 10);
    writeHive(
        softwareHive_,
        {{"Microsoft\\Windows\\CurrentVersion\\Run", "Keeper", kRegSz, {L"C:\\Program Files\\Spool\\spoolerx.exe"}}});
    const fs::path with = dir_.path() / "with.jsonl";
    EXPECT_EQ(runOffline("--report '" + with.string() + "'"), 10);
    EXPECT_EQ(summaryFigure(readText(with), "filesExamined"), summaryFigure(readText(without), "filesExamined") + 1);
}

TEST_F(OfflineVolume, AHiveThatCannotBeOpenedIsAnErrorLine)
{
    write(softwareHive_, std::vector<uint8_t>(8192, 'x'));
    // The files are cleaned, but what the hive holds was never looked at.
    EXPECT_EQ(runOffline("--clean"), 10);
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
    // The profile walk and the volume's walk both meet the link; it is said once.
    const std::string text = log();
    const std::string link =
        "Skipping a link (reparse point), not followed: '" + (root_ / "Users/alice/Downloads/elsewhere").string() + "'";
    const std::size_t first = text.find(link);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(link, first + 1), std::string::npos) << text;
}

TEST_F(OfflineVolume, AFolderWalkedWholeIsWalkedOnceARun)
{
    // Given twice, inside another given folder, and in the volume's walk:
    // its name that cannot be examined is said and counted once.
    const fs::path tool = root_ / "Program Files/Tool";
    write(tool / "\xff-bytes.exe", planted_.front().sample.file);
    const fs::path reportFile = dir_.path() / "report.jsonl";
    runOffline("--whole-volume --report '" + reportFile.string() + "'",
               "'Program Files/Tool' 'Program Files' 'Program Files/Tool'");
    const std::string text = log();
    const std::string unreachable = "Name not valid UTF-8, not examined: '" + tool.string() + "/<0xFF>-bytes.exe'";
    const std::size_t first = text.find(unreachable);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(unreachable, first + 1), std::string::npos) << text;
    EXPECT_NE(readText(reportFile).find("\"filesNotExamined\":1,"), std::string::npos);
}

} // namespace
