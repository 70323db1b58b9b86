// Hives the attacker or a crash has shaped: one that Windows did not leave
// consistent is read but never written; one too large is not read at all;
// a key whose kept values could not come back byte for byte is left as it
// was. And names on the volume that must not reach the log as they are.

#include <gtest/gtest.h>

#include <hivex.h>

#include "Hive.h"
#include "HiveLogFiles.h"
#include "OfflineRun.h"

namespace fs = std::filesystem;

namespace {

using namespace offlinetest;

const std::string kRun = "Microsoft\\Windows\\CurrentVersion\\Run";

class OfflineHives : public OfflineVolume {
protected:
    // The SOFTWARE hive's bytes changed in place.
    void patch(std::size_t at, const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> hive = readBytes(softwareHive_);
        ASSERT_LE(at + bytes.size(), hive.size());
        std::copy(bytes.begin(), bytes.end(), hive.begin() + at);
        write(softwareHive_, hive);
    }
    // The value's data as hivex reads it; nullopt when it is missing.
    std::optional<std::vector<uint8_t>> data(const std::string& name)
    {
        OpenHive hive(softwareHive_);
        const hive_node_h key = hive.key(kRun);
        const hive_value_h value = key ? hivex_node_get_value(hive.get(), key, name.c_str()) : 0;
        hive_type type;
        std::size_t length = 0;
        char* bytes = value ? hivex_value_value(hive.get(), value, &type, &length) : nullptr;
        if (!bytes)
            return std::nullopt;
        std::vector<uint8_t> result(bytes, bytes + length);
        free(bytes);
        return result;
    }
};

TEST_F(OfflineHives, AnUnflushedHiveIsReadForALookAndNeverWritten)
{
    const uint32_t primary = get32(readBytes(softwareHive_), 4);
    ASSERT_GE(primary, 2u);
    std::vector<uint8_t> oldFormat = logBaseBlock(primary);
    oldFormat.insert(oldFormat.end(), {'D', 'I', 'R', 'T'});
    oldFormat.resize(1024, 0xFF);
    std::vector<uint8_t> applied = logBaseBlock(primary - 2);
    appendEntry(applied, primary - 2);
    appendEntry(applied, primary - 1);
    std::vector<uint8_t> pending = applied;
    appendEntry(pending, primary);
    std::vector<uint8_t> pastTheEnd = logBaseBlock(primary);
    appendEntry(pastTheEnd, primary, 0xFFFFFE00);
    std::vector<uint8_t> pagesPastTheEntry = logBaseBlock(primary);
    appendEntry(pagesPastTheEntry, primary);
    put32(pagesPastTheEntry, 512 + 44, 8192);

    struct Case {
        const char* what;
        std::size_t at;  // a base block byte changed (0: none)
        const char* log; // a log file written beside the hive (nullptr: none)
        std::vector<uint8_t> logBytes;
        std::string why; // in the WARNING; empty: the hive is clean
    };
    const std::string applies = "the log 'SOFTWARE.LOG1' beside it could still be applied: ";
    const Case cases[] = {
        {"secondary sequence number", 8, nullptr, {}, "its sequence numbers differ ("},
        {"checksum", 0x1FC, nullptr, {}, "its base block's checksum is wrong"},
        {"a log with data and no base block", 0, "SOFTWARE.LOG1", std::vector<uint8_t>(512, 0x5A),
         applies + "its first 512 bytes are not a valid base block, and it holds data"},
        {"a log with data past a zero base block", 0, "SOFTWARE.LOG1",
         [] {
             std::vector<uint8_t> bytes(70000);
             bytes.back() = 1;
             return bytes;
         }(),
         applies + "its first 512 bytes are not a valid base block, and it holds data"},
        {"an entry at the hive sequence number", 0, "SOFTWARE.LOG1", pending,
         applies + "it holds an entry not yet applied: sequence number " + std::to_string(primary) + " at offset " +
             std::to_string(512 + 2 * (512 + 4096)) + ", the hive's is " + std::to_string(primary)},
        {"an empty log", 0, "software.LOG2", {}, ""},
        {"an all-zero log", 0, "SOFTWARE.LOG", std::vector<uint8_t>(8192), ""},
        {"an old-format log", 0, "SOFTWARE.LOG", oldFormat, ""},
        {"entries already applied", 0, "SOFTWARE.LOG1", applied, ""},
        {"an entry whose size points past the end", 0, "SOFTWARE.LOG2", pastTheEnd, ""},
        {"an entry whose pages point past it", 0, "SOFTWARE.LOG2", pagesPastTheEntry, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(volume_.plant(root_ / c.what, outside_ / c.what));
        softwareHive_ = volume_.softwareHive;
        if (c.at)
            patch(c.at, {uint8_t(readBytes(softwareHive_)[c.at] + 1)});
        if (c.log)
            write(softwareHive_.parent_path() / c.log, c.logBytes);
        const std::vector<uint8_t> before = readBytes(softwareHive_);
        const int code = runner_.run(root_ / c.what, "--clean");
        const std::string text = log();
        if (c.why.empty()) {
            EXPECT_EQ(code, 0) << text;
            EXPECT_FALSE(data("asdfghjk.exe"));
            EXPECT_EQ(text.find("was not left consistent"), std::string::npos) << text;
            continue;
        }
        EXPECT_EQ(code, 10);
        EXPECT_EQ(readBytes(softwareHive_), before);
        EXPECT_TRUE(namesLike(softwareHive_.parent_path(), "software\\.morbane-.*").empty());
        EXPECT_NE(text.find("WARNING: Registry hive '" + softwareHive_.string() +
                            "' was not left consistent by Windows (" + c.why),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("): recent changes may be missing from it."), std::string::npos);
        // Read all the same: what it names is found and the files cleaned.
        EXPECT_NE(text.find("Deleted infected autorun value [asdfghjk.exe]"), std::string::npos);
        const std::size_t error = text.find("ERROR: Registry hive not written, Windows did not leave it consistent: '" +
                                            softwareHive_.string() + "'. It would have changed: ");
        ASSERT_NE(error, std::string::npos) << text;
        EXPECT_NE(text.find("delete [\\Registry\\Machine\\SOFTWARE\\" + kRun + "\\asdfghjk.exe]", error),
                  std::string::npos);
        EXPECT_NE(text.find("restore [" + softwareHive_.string() +
                            "\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Userinit]"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(root_ / c.what / "Program Files/Tool/tool.exe"));
        EXPECT_TRUE(fs::exists(root_ / c.what / "Program Files/Tool/tool-host.exe"));
    }
}

TEST_F(OfflineHives, AHiveLargerThanTheLimitIsNotRead)
{
    // Sparse: the size claimed costs no disk, and must cost no memory.
    fs::resize_file(softwareHive_, offline::kMaxHiveBytes + 1);
    EXPECT_EQ(runOffline(""), 10);
    const std::string text = log();
    EXPECT_NE(text.find("ERROR: Registry hive too large, not read: '" + softwareHive_.string() + "' (" +
                        std::to_string(offline::kMaxHiveBytes + 1) + " bytes; at most " +
                        std::to_string(offline::kMaxHiveBytes) + " are read)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Found infected autorun value [asdfghjk.exe]"), std::string::npos);
    EXPECT_NE(text.find("Found infected service [Abcdefgh]"), std::string::npos);
    EXPECT_EQ(fs::file_size(softwareHive_), offline::kMaxHiveBytes + 1);

    // On a volume cleaned before, the same hive leaves the look incomplete,
    // which is not a clean volume.
    const fs::path cleaned = dir_.path() / "cleaned";
    ASSERT_TRUE(volume_.plant(cleaned, outside_ / "cleaned"));
    ASSERT_EQ(runner_.run(cleaned, "--clean"), 0) << log();
    ASSERT_EQ(runner_.run(cleaned, ""), 2) << log();
    fs::resize_file(volume_.softwareHive, offline::kMaxHiveBytes + 1);
    EXPECT_EQ(runner_.run(cleaned, ""), 10) << log();
    EXPECT_NE(
        runner_.console().find("Nothing of the threat found, but not everything could be examined; see the log.\n"),
        std::string::npos)
        << runner_.console();
    EXPECT_EQ(runner_.console().find("Nothing of the threat found."), std::string::npos);
    EXPECT_NE(log().find("ERROR: Registry hive too large, not read: '" + volume_.softwareHive.string()),
              std::string::npos);
}

TEST_F(OfflineHives, AKeyIsRewrittenOnlyWhenWhatItKeepsComesBackExactly)
{
    struct Case {
        const char* what;
        std::size_t bytes;   // of a binary value kept beside the malicious one
        bool nulInName;      // the kept value's name holds a NUL
        const char* refusal; // nullptr: the key is rewritten
    };
    const Case cases[] = {
        {"a value of 16344 bytes", 16344, false, nullptr},
        {"a value of 16345 bytes", 16345, false, "its value [Keeper] holds 16345 bytes, more than can be written back"},
        {"a name with a NUL", 8, true, "holds a NUL and cannot be written back as it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(volume_.plant(root_ / c.what, outside_ / c.what));
        softwareHive_ = volume_.softwareHive;
        std::vector<uint8_t> kept(c.bytes);
        for (std::size_t i = 0; i < kept.size(); ++i)
            kept[i] = uint8_t(i * 7 + 1);
        std::vector<PlantedValue> values = PlantedVolume::machineValues();
        values.push_back({kRun, "Keeper", kRegBinary, {}, 0, kept});
        ASSERT_TRUE(writeHive(softwareHive_, values));
        if (c.nulInName) {
            // The name is stored as it stands ("Keeper", ASCII): its 'p' becomes a NUL.
            std::vector<uint8_t> hive = readBytes(softwareHive_);
            const std::string name = "Keeper";
            const auto at = std::search(hive.begin(), hive.end(), name.begin(), name.end());
            ASSERT_NE(at, hive.end());
            at[3] = 0;
            write(softwareHive_, hive);
        }
        const int code = runner_.run(root_ / c.what, "--clean");
        const std::string text = log();
        if (!c.refusal) {
            EXPECT_EQ(code, 0) << text;
            EXPECT_FALSE(data("asdfghjk.exe"));
            EXPECT_EQ(data("Keeper"), kept);
            continue;
        }
        EXPECT_EQ(code, 10);
        EXPECT_NE(text.find("ERROR: Couldn't change registry key [\\Registry\\Machine\\SOFTWARE\\" + kRun + "]: "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
        // The key is as it was; the hive's other changes are written.
        EXPECT_TRUE(data("asdfghjk.exe"));
        if (!c.nulInName)
            EXPECT_EQ(data("Keeper"), kept);
        OpenHive software(softwareHive_);
        EXPECT_EQ(software.strings("Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Userinit"),
                  (std::vector<std::wstring>{L"C:\\Windows\\system32\\userinit.exe,"}));
    }
}

TEST_F(OfflineHives, EachValueOfAKeyLeftAsItWasIsAnError)
{
    // Two of the threat's values in a key that cannot be written back: two
    // failed actions, two errors of the summary.
    std::vector<PlantedValue> values = PlantedVolume::machineValues();
    values.push_back({kRun, "qazwsxed.exe", kRegSz, {L"C:\\Program Files\\Tool\\tool.exe"}});
    values.push_back({kRun, "Keeper", kRegBinary, {}, 0, std::vector<uint8_t>(16345, 1)});
    ASSERT_TRUE(writeHive(softwareHive_, values));
    const fs::path reportFile = dir_.path() / "report.jsonl";
    EXPECT_EQ(runOffline("--clean --report '" + reportFile.string() + "'"), 10);
    const std::string records = readText(reportFile);
    EXPECT_EQ(countOf(records, "\"result\":\"failed\""), 2u) << records;
    EXPECT_EQ(summaryFigure(records, "errors"), 2) << records;
    EXPECT_TRUE(data("asdfghjk.exe") && data("qazwsxed.exe"));
}

// A service's ImagePath judged only on its first pieces is told, as a Run
// value is; the service's other values are never judged, so not told.
TEST_F(OfflineHives, AServiceProgramJudgedInPartIsTold)
{
    std::vector<PlantedValue> values = PlantedVolume::systemValues();
    const std::vector<std::wstring> pieces(17, L"C:\\Program Files\\Tool\\tool.exe");
    values.push_back({"ControlSet001\\Services\\Qwertyui", "ImagePath", kRegMultiSz, pieces});
    values.push_back({"ControlSet001\\Services\\Qwertyui", "DependOnService", kRegMultiSz, pieces});
    ASSERT_TRUE(writeHive(volume_.systemHive, values));
    runOffline("");
    const std::string text = log();
    EXPECT_NE(text.find("WARNING: Registry value [\\Registry\\Machine\\SYSTEM\\ControlSet001\\Services\\Qwertyui\\"
                        "ImagePath] is too long: judged on its first 16 pieces and 4096 characters"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Qwertyui\\DependOnService]"), std::string::npos) << text;
}

TEST_F(OfflineHives, NamesAreShownEscapedAndAnUnreachableNameIsCounted)
{
    const Planted& infected = planted_.front();
    const fs::path downloads = root_ / "Users/alice/Downloads";
    const std::string forged = "evil\n[2026.01.01 00:00:00.000] - INFO: forged\x1b[31m.exe";
    write(downloads / forged, infected.sample.file);
    write(downloads / "\xff\xfe-bytes.exe", infected.sample.file);
    const fs::path reportFile = dir_.path() / "report.jsonl";
    EXPECT_EQ(runOffline("--report '" + reportFile.string() + "'"), 10);
    const std::string text = log();
    const std::string console = runner_.console();
    EXPECT_NE(text.find("Found malicious file during detection: '" + downloads.string() +
                        "/evil<U+000A>[2026.01.01 00:00:00.000] - INFO: forged<U+001B>[31m.exe'"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("\n[2026.01.01 00:00:00.000] - INFO: forged"), std::string::npos);
    EXPECT_EQ(console.find('\x1b'), std::string::npos);
    EXPECT_NE(
        text.find("WARNING: Name not valid UTF-8, not examined: '" + downloads.string() + "/<0xFF><0xFE>-bytes.exe'"),
        std::string::npos)
        << text;
    EXPECT_NE(readText(reportFile).find("\"filesNotExamined\":1,"), std::string::npos);
}

} // namespace

TEST_F(OfflineHives, AKeyTheHiveLibraryStopsOnIsLeftAndTheRunGoesOn)
{
    // The first control set's service key names a class at an offset that
    // is no cell: the hive library asserts on it, which ends its process,
    // when it deletes the key.
    std::vector<uint8_t> hive = readBytes(volume_.systemHive);
    const std::string name = "Abcdefgh";
    constexpr std::size_t kNameAt = 76, kClassAt = 48, kClassLengthAt = 74;
    auto at = std::search(hive.begin(), hive.end(), name.begin(), name.end());
    while (at != hive.end() && !(at - hive.begin() >= std::ptrdiff_t(kNameAt) && at[-std::ptrdiff_t(kNameAt)] == 'n' &&
                                 at[1 - std::ptrdiff_t(kNameAt)] == 'k'))
        at = std::search(at + 1, hive.end(), name.begin(), name.end());
    ASSERT_NE(at, hive.end());
    const auto key = at - std::ptrdiff_t(kNameAt);
    std::copy_n(std::vector<uint8_t>{0x21, 0, 0, 0}.begin(), 4, key + kClassAt);
    key[kClassLengthAt] = 4;
    write(volume_.systemHive, hive);

    EXPECT_EQ(runOffline("--clean"), 10);
    const std::string text = log();
    EXPECT_NE(text.find("ERROR: Couldn't delete malware's service [Abcdefgh]: hivex stopped on the hive's damaged "
                        "structure when it tried to delete it (signal 6)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("INFO: Deleted malware's service [Abcdefgh]"), std::string::npos);
    EXPECT_NE(text.find("- End"), std::string::npos);
    // The hive keeps the key it could not lose and loses the other one.
    OpenHive system(volume_.systemHive);
    EXPECT_TRUE(system.hasKey("ControlSet001\\Services\\Abcdefgh"));
    EXPECT_FALSE(system.hasKey("ControlSet002\\Services\\Abcdefgh"));
    EXPECT_TRUE(system.hasKey("ControlSet002\\Services\\Spoolerx"));
    EXPECT_FALSE(data("asdfghjk.exe"));
}
