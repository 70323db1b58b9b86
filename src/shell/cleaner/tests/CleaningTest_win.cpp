// The cleaning phase over a tree of the factory's samples, malware-only
// files, clean programs and names that count as disarmed already.

#include "cleaner/RunReport.h"
#include "cleaner/tests/CleanerArea_win.h"
#include "report/JsonText.h"
#include "report/Sha256.h"

namespace {

using namespace cleanertest;

// Regex piece for the dash and four or five digits that disarming puts before the old extensions;
// for example "inf1-0042.exe.virus" matches L"inf1" + kNumber + L"\\.exe\\.virus".
const wchar_t* const kNumber = L"-[0-9]{4,5}";

class Cleaning : public CleanerArea {
protected:
    // Pairs the path an infected file was written to with the sample it came from, so later checks
    // can compare the restored host's name and bytes.
    struct Infected {
        std::wstring path;
        factory::Sample sample;
    };
    // Builds a sample of the given generation from seed and host name, writes its infected bytes
    // at path and returns both; the generation defaults to Basic.
    Infected infect(const std::wstring& path, uint64_t seed, const std::wstring& hostName,
                    factory::Generation generation = factory::Generation::Basic)
    {
        Infected infected{path, sampleOf(generation, seed, hostName)};
        put(path, infected.sample.file);
        return infected;
    }
    // The report's line of the file's action, or an empty string.
    std::string reportLineOf(const std::wstring& path) const
    {
        // The leading comma matters: a host object's own path comes after "{", not ",", so only
        // the action's path field matches; the JSON escaping makes backslashes in path compare as
        // the report writes them.
        std::string key = ",\"path\":";
        report::appendJsonString(key, path);
        // Reads the whole report on every call, so it reflects what has been written so far; only
        // lines ended by '\n' are looked at.
        const std::vector<unsigned char> bytes = readBytes(reportPath_);
        const std::string text(bytes.begin(), bytes.end());
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start);
            // A line counts only if it is an action record and its path field is followed by
            // another field.
            if (line.find("\"type\":\"action\",") != std::string::npos && line.find(key + ",") != std::string::npos)
                return line;
        }
        return std::string();
    }
    // The host as the report gives it: the file written, its size and digest.
    void expectReportedHost(const Infected& infected)
    {
        // Keeps the trailing backslash, so "C:\t\inf1.exe" gives "C:\t\"; with no backslash rfind
        // gives npos and npos + 1 wraps to 0, giving an empty directory.
        const std::wstring directory = infected.path.substr(0, infected.path.rfind(L'\\') + 1);
        const std::vector<uint8_t>& host = infected.sample.restoredBytes;
        // The fragment must appear contiguously, up to and including the disarmedName key; the
        // disarmed name itself is left unchecked.
        std::string expected = "\"action\":\"restore-and-disarm\",\"result\":\"done\",\"host\":{\"path\":";
        report::appendJsonString(expected, directory + infected.sample.restoredName);
        expected += ",\"size\":" + std::to_string(host.size()) + ",\"sha256\":\"" +
                    report::toHex(report::sha256(host.data(), host.size())) + "\"},\"disarmedName\":";
        // An empty line from reportLineOf also fails here, and the message prints what was found
        // beside what was wanted.
        EXPECT_NE(reportLineOf(infected.path).find(expected), std::string::npos)
            << reportLineOf(infected.path) << "\nwanted: " << expected;
    }
    // Opened by the test before the run; every action line is searched for in this one file.
    std::wstring reportPath_ = folder(L"report") + L"\\run.jsonl";

    // Restored means the host's bytes sit beside the infected file under its restored name, the
    // cleaning is logged, and the infected path itself is gone.
    void expectRestored(const Infected& infected)
    {
        const std::wstring directory = infected.path.substr(0, infected.path.rfind(L'\\') + 1);
        EXPECT_EQ(bytesOf(directory + infected.sample.restoredName), infected.sample.restoredBytes)
            << narrow(infected.path);
        EXPECT_TRUE(logged(L"INFO: File cleaned: '" + infected.path + L"'")) << narrow(infected.path);
        EXPECT_FALSE(exists(infected.path)) << narrow(infected.path);
    }
    // The one disarmed name in directory that matches the pattern, checked
    // against its log line.
    void expectDisarmed(const std::wstring& original, const std::wstring& directory, const std::wstring& pattern)
    {
        // ASSERT leaves the helper when there is not exactly one match, so names[0] is read only
        // when it exists.
        const std::vector<std::wstring> names = namesMatching(directory, pattern);
        ASSERT_EQ(names.size(), 1u) << narrow(pattern);
        EXPECT_TRUE(logged(L"INFO: Processed malware's file from: [" + original + L"] to: [" + directory + L"\\" +
                           names[0] + L"]"))
            << narrow(original);
    }
};

TEST_F(Cleaning, RestoresHostsDisarmsMalwareAndLeavesTheRest)
{
    // The tree is the one command-line path; profile\sub is reached by the local user's directory
    // phase instead.
    const std::wstring tree = folder(L"tree");
    const std::wstring sub = folder(L"tree\\sub");
    const std::wstring deeper = folder(L"tree\\sub\\deeper");
    const std::wstring profileSub = folder(L"profile\\sub");
    // One infected file of every generation.
    const Infected first = infect(tree + L"\\inf1.exe", 11, L"victim1.exe", factory::Generation::H);
    const Infected second = infect(sub + L"\\inf2.exe", 12, L"victim2.exe", factory::Generation::I);
    const Infected noExtension = infect(deeper + L"\\noext", 13, L"victim3.exe", factory::Generation::J);
    const Infected upperVirus = infect(tree + L"\\x.VIRUS", 14, L"victim5.exe", factory::Generation::K);
    const Infected inProfile = infect(profileSub + L"\\p.exe", 15, L"victim4.exe");
    // Written with an empty host name, so it is counted as malware-only, not as infected.
    const std::wstring dropper = put(tree + L"\\dropper.exe", basicSample(16, L"", true).file);
    const std::wstring dropperK = put(sub + L"\\dropk.exe", sampleOf(factory::Generation::K, 19, L"", true).file);
    const std::vector<uint8_t> cleanBytes = factory::makeHostProgram(17, L"clean.exe").bytes;
    const std::wstring cleanFile = put(tree + L"\\clean.exe", cleanBytes);
    const std::vector<uint8_t> infectedBytes = basicSample(18, L"kept.exe").file;
    // Names ending in ".virus" or ".virus2" count as disarmed already, so these infected bytes
    // stay unrenamed.
    const std::wstring disarmed = put(tree + L"\\old.virus", infectedBytes);
    const std::wstring disarmedNumbered = put(sub + L"\\old.virus2", infectedBytes);

    TestCleaner cleaner;
    ASSERT_TRUE(cleaner.parseArguments({tree}));
    std::vector<int> percents;
    // The report must be open before the run, or no action lines or figures are gathered.
    theRunReport().open(reportPath_);
    EXPECT_EQ(runClean(cleaner, &percents), MorbaneCleaner::kCleanedRestartAdvisable);
    // 10 to 67 mark the fixed phases, 68 the single additional path, and 90 the end.
    EXPECT_EQ(percents, (std::vector<int>{10, 18, 29, 42, 55, 67, 68, 90}));

    for (const Infected* infected : {&first, &second, &noExtension, &upperVirus, &inProfile}) {
        expectRestored(*infected);
        expectReportedHost(*infected);
    }
    for (const std::wstring& malwareOnly : {dropper, dropperK})
        EXPECT_NE(reportLineOf(malwareOnly).find("\"action\":\"disarm\",\"result\":\"done\",\"disarmedName\":"),
                  std::string::npos)
            << reportLineOf(malwareOnly);
    // An empty string means no action line names the file.
    for (const std::wstring& untouched : {cleanFile, disarmed, disarmedNumbered})
        EXPECT_EQ(reportLineOf(untouched), "") << narrow(untouched);
    const report::Figures figures = theRunReport().figures();
    // Seven malicious files are the five infected hosts plus the two malware-only files, and all
    // seven are disarmed.
    EXPECT_EQ(figures.filesMalicious, 7u);
    EXPECT_EQ(figures.filesInfected, 5u);
    EXPECT_EQ(figures.hostsRestored, 5u);
    EXPECT_EQ(figures.hostsNotRestored, 0u);
    EXPECT_EQ(figures.filesMalwareOnly, 2u);
    EXPECT_EQ(figures.filesDisarmed, 7u);
    EXPECT_EQ(figures.errors, 0u);
    theRunReport().finish(3);
    EXPECT_TRUE(logged(L"INFO: Infected file's original name: 'victim1.exe'"));
    // The number goes after the base name and the old extension is kept before ".virus"; a file
    // without an extension becomes "noext-NNNN.virus", and an upper-case ".VIRUS" is not treated
    // as disarmed, so it gains ".virus".
    expectDisarmed(first.path, tree, L"inf1" + std::wstring(kNumber) + L"\\.exe\\.virus");
    expectDisarmed(second.path, sub, L"inf2" + std::wstring(kNumber) + L"\\.exe\\.virus");
    expectDisarmed(noExtension.path, deeper, L"noext" + std::wstring(kNumber) + L"\\.virus");
    expectDisarmed(upperVirus.path, tree, L"x" + std::wstring(kNumber) + L"\\.VIRUS\\.virus");
    expectDisarmed(inProfile.path, profileSub, L"p" + std::wstring(kNumber) + L"\\.exe\\.virus");

    // A malware file without a host: disarmed, logged without a level word.
    expectDisarmed(dropper, tree, L"dropper" + std::wstring(kNumber) + L"\\.exe\\.virus");
    EXPECT_TRUE(logged(L"Malware's file disarmed: '" + dropper + L"'."));
    EXPECT_FALSE(exists(dropper));
    expectDisarmed(dropperK, sub, L"dropk" + std::wstring(kNumber) + L"\\.exe\\.virus");
    EXPECT_TRUE(logged(L"Malware's file disarmed: '" + dropperK + L"'."));

    // Clean programs and files disarmed before are walked and left alone.
    EXPECT_EQ(bytesOf(cleanFile), cleanBytes);
    EXPECT_EQ(bytesOf(disarmed), infectedBytes);
    EXPECT_EQ(bytesOf(disarmedNumbered), infectedBytes);
    for (const std::wstring& path : {cleanFile, disarmed, disarmedNumbered}) {
        // Walked files log "Processing file", yet none of the three gets a rename record.
        EXPECT_TRUE(logged(L"INFO: Processing file: '" + path)) << narrow(path);
        EXPECT_EQ(recordsStartingWith(L"INFO: Processed malware's file from: [" + path).size(), 0u);
    }
    EXPECT_FALSE(logged(L"ERROR: Couldn't either disinfect file and disarm it!"));

    const std::vector<std::wstring> phases = {
        L"CLEANING",
        L"Suspending running malware processes...",
        L"Cleaning installed services...",
        L"Cleaning autorun entries...",
        L"Cleaning winlogon entries...",
        L"Cleaning local user's directory...",
        L"INFO: File cleaned: '" + inProfile.path + L"'",
        L"Terminating running malware processes...",
        L"Scanning additional paths... This may take a while.",
        L"INFO: Checking path: '" + tree + L"'",
    };
    // Starting at -1 makes each record in turn sit later in the log than the one before it.
    int last = -1;
    for (const std::wstring& record : phases) {
        const int at = indexOf(record);
        EXPECT_GT(at, last) << narrow(record);
        last = at;
    }
}

// Only suspend and terminate failures and failed additional paths count;
// more than three make the cleaning fail.
TEST_F(Cleaning, CountsFailedPathsAndShowsProgress)
{
    // An existing folder with nothing in it, so it walks without failing.
    const std::wstring empty = folder(L"empty");
    struct Case {
        int failing;
        int valid;
        int expected;
        std::vector<int> progress;
    };
    // One point per path on top of 67, capped at 22, so paths 22 to 30 all show 89 before the
    // final 90.
    std::vector<int> thirty = {10, 18, 29, 42, 55, 67};
    for (int i = 1; i <= 30; ++i)
        thirty.push_back(67 + std::min(i, 22));
    thirty.push_back(90);
    // Three failing paths still give 3, a fourth makes it 4; every path, failing or not, advances
    // progress by one.
    const Case cases[] = {
        {0, 0, 3, {10, 18, 29, 42, 55, 67, 90}},
        {3, 0, 3, {10, 18, 29, 42, 55, 67, 68, 69, 70, 90}},
        {4, 0, 4, {10, 18, 29, 42, 55, 67, 68, 69, 70, 71, 90}},
        {0, 30, 3, thirty},
    };
    for (const Case& c : cases) {
        // The log gathers across cases, so only the growth since this case began is compared.
        const std::size_t before = recordsStartingWith(L"ERROR: Scanning one of").size();
        TestCleaner cleaner;
        // An empty path cannot be walked.
        cleaner.additionalPaths.assign(static_cast<std::size_t>(c.failing), std::wstring());
        cleaner.additionalPaths.insert(cleaner.additionalPaths.end(), static_cast<std::size_t>(c.valid), empty);
        std::vector<int> percents;
        EXPECT_EQ(runClean(cleaner, &percents), c.expected) << c.failing;
        EXPECT_EQ(percents, c.progress) << c.failing;
        // Each empty path adds exactly one "Scanning one of" error.
        EXPECT_EQ(recordsStartingWith(L"ERROR: Scanning one of").size() - before, static_cast<std::size_t>(c.failing));
    }
    EXPECT_TRUE(logged(L"ERROR: Scanning one of the previously gathered paths has failed."));

    // Until the startup entries and services are examined the threat may
    // still start: cleaning is not reported as done.
    TestCleaner cleaner;
    // Unexamined startup areas turn an otherwise clean run into kFailed.
    cleaner.startupAreasExamined = false;
    EXPECT_EQ(runClean(cleaner), MorbaneCleaner::kFailed);
}

TEST_F(Cleaning, SystemDriveScanFollowsTheAnswer)
{
    // Lies in the drive root, outside every other scanned area, so only the volume scan can reach
    // it.
    const Infected onDrive = infect(drive_ + L"\\d.exe", 21, L"victimd.exe");
    const std::wstring volumeLine = L"Scanning entire volume: [" + drive_ + L"\\]. Please be patient.";
    {
        // Silent: answered No without being shown.
        TestCleaner cleaner;
        // The default console is silent, so the volume question is answered No and the file keeps
        // its infected bytes.
        EXPECT_EQ(runClean(cleaner), MorbaneCleaner::kCleanedRestartAdvisable);
        EXPECT_FALSE(logged(volumeLine));
        EXPECT_EQ(bytesOf(onDrive.path), onDrive.sample.file);
    }
    {
        // Forced: answered Yes.
        theConsole.setSilent(false);
        theConsole.setForced(true);
        TestCleaner cleaner;
        EXPECT_EQ(runClean(cleaner), MorbaneCleaner::kCleanedRestartAdvisable);
        EXPECT_TRUE(logged(volumeLine));
        expectRestored(onDrive);
        expectDisarmed(onDrive.path, drive_, L"d" + std::wstring(kNumber) + L"\\.exe\\.virus");
    }
    {
        // Unset: the root is a lone backslash, which cannot be walked.
        EnvironmentOverride noDrive(L"SystemDrive", std::nullopt);
        TestCleaner cleaner;
        EXPECT_EQ(runClean(cleaner), MorbaneCleaner::kCleanedRestartAdvisable);
        EXPECT_TRUE(logged(L"Scanning entire volume: [\\]. Please be patient."));
    }
}

} // namespace
