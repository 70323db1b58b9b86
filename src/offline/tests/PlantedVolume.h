#pragma once
// An infected Windows volume for the offline program's tests and demo:
// infected files of every generation in a profile, program folders and the
// system folder, malware-only files, clean files, links that lead off the
// volume, and real hives holding the planted Run values (both views and a
// user's), Winlogon values and an eight-letter service in two control
// sets. The volume's folders are in other letter case than the registry
// names them.

#include <filesystem>
#include <string>
#include <vector>

#include "HiveFiles.h"
#include "testsupport/Factory.h"
#include "testsupport/SampleWriter.h"

namespace offlinetest {

namespace fs = std::filesystem;

// One infected (or malware-only) file planted on the volume.
struct Planted {
    factory::Generation generation;
    bool malwareOnly;
    std::string folder; // below the root, as on the disk
    std::string name;
    std::string hostName;
    factory::Sample sample;
};

class PlantedVolume {
public:
    // Plants the volume at root and the files that only links reach at
    // outside; false when something could not be written.
    bool plant(const fs::path& root, const fs::path& outside)
    {
        using factory::Generation;
        root_ = root;
        const std::string system32 = "windows/SYSTEM32";
        const std::string config = system32 + "/Config";
        bool ok =
            plantSample(Generation::Basic, false, "Users/alice/Downloads", "setup.exe", "setup-host.exe") &&
            plantSample(Generation::H, false, "Users/alice/appdata/ROAMING/Sub", "qwertyui.exe", "roaming-host.exe") &&
            plantSample(Generation::I, false, "Program Files/Tool", "tool.exe", "tool-host.exe") &&
            plantSample(Generation::J, false, "Program Files (x86)/Old", "old.exe", "old-host.exe") &&
            plantSample(Generation::K, false, system32, "mswinsvc.exe", "svc-host.exe") &&
            plantSample(Generation::Basic, true, system32, "wlgn.exe", "") &&
            plantSample(Generation::Basic, true, "Users/alice", "ghost.exe", "");
        clean = factory::makeHostProgram(77, L"clean.exe");
        ok = ok && write(root / "Users/alice/Documents/clean.exe", clean.bytes) &&
             write(root / system32 / "userinit.exe", clean.bytes) &&
             write(root / "Program Files/Spool/spoolerx.exe", clean.bytes);

        // Off the volume, reached only through links on it.
        outsideSample = sampleOf(Generation::Basic, false, "outside-host.exe", 90);
        ok = ok && write(outside / "bait.exe", outsideSample.file);
        std::error_code error;
        fs::create_directory_symlink(outside, root / "Users/alice/Downloads/elsewhere", error);
        fs::create_symlink(outside / "bait.exe", root / "Users/alice/Downloads/bait.exe", error);
        fs::create_directory_symlink(root / "Users/alice", root / "Users/Default User", error);

        fs::create_directories(root / config, error);
        softwareHive = root / config / "software";
        systemHive = root / config / "SYSTEM";
        userHive = root / "Users/alice/ntuser.dat";
        return ok && !error && writeHive(softwareHive, machineValues()) && writeHive(systemHive, systemValues()) &&
               writeHive(userHive, userValues());
    }

    std::vector<Planted> files;
    factory::HostProgram clean;
    factory::Sample outsideSample;
    fs::path softwareHive;
    fs::path systemHive;
    fs::path userHive;

private:
    static factory::Sample sampleOf(factory::Generation generation, bool malwareOnly, const std::string& hostName,
                                    uint64_t seed)
    {
        factory::SampleSpec recipe;
        recipe.generation = generation;
        recipe.seed = seed;
        recipe.layout = 1;
        recipe.malwareOnly = malwareOnly;
        recipe.host = factory::makeHostProgram(seed, std::wstring(hostName.begin(), hostName.end()));
        std::optional<factory::Sample> sample = factory::makeSample(recipe);
        return sample ? *sample : factory::Sample{};
    }

    bool plantSample(factory::Generation generation, bool malwareOnly, const std::string& folder,
                     const std::string& name, const std::string& hostName)
    {
        Planted p{generation, malwareOnly, folder,
                  name,       hostName,    sampleOf(generation, malwareOnly, hostName, 10 + files.size())};
        if (p.sample.file.empty() || !write(root_ / folder / name, p.sample.file))
            return false;
        files.push_back(std::move(p));
        return true;
    }

    static bool write(const fs::path& path, const std::vector<uint8_t>& bytes)
    {
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        return factory::writeBytes(path, bytes);
    }

public:
    // The planted values of the SOFTWARE, SYSTEM and user hives (a test may
    // add its own).
    static std::vector<PlantedValue> machineValues()
    {
        const std::string run = "Microsoft\\Windows\\CurrentVersion\\Run";
        const std::string winlogon = "Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
        return {
            {"Microsoft\\Windows NT\\CurrentVersion", "SystemRoot", kRegSz, {L"C:\\Windows"}},
            {run, "asdfghjk.exe", kRegSz, {L"\"C:\\Program Files\\Tool\\tool.exe\" /run"}},
            {run, "Spooler", kRegSz, {L"C:\\Program Files\\Spool\\spoolerx.exe"}},
            // Its program lies off the volume, behind a link: never judged.
            {run, "lnkbaitx.exe", kRegSz, {L"C:\\Users\\alice\\Downloads\\elsewhere\\bait.exe"}},
            {"WOW6432Node\\" + run, "ZXCVBNMQ.EXE", kRegExpandSz, {L"%ProgramFiles(x86)%\\Old\\old.exe"}},
            {winlogon, "Userinit", kRegSz, {L"C:\\Windows\\system32\\userinit.exe,C:\\Windows\\System32\\wlgn.exe,"}},
            {winlogon, "Shell", kRegSz, {L"explorer.exe"}},
        };
    }

    static std::vector<PlantedValue> systemValues()
    {
        std::vector<PlantedValue> values = {{"Select", "Current", kRegDword, {}, 1}};
        for (const std::string set : {"ControlSet001", "ControlSet002"}) {
            values.push_back({set + "\\Services\\Abcdefgh",
                              "ImagePath",
                              kRegExpandSz,
                              {L"%SystemRoot%\\System32\\mswinsvc.exe -k netsvcs"}});
            values.push_back(
                {set + "\\Services\\Spoolerx", "ImagePath", kRegSz, {L"\"C:\\Program Files\\Spool\\spoolerx.exe\""}});
            // Not eight letters: its program is never judged.
            values.push_back(
                {set + "\\Services\\abcdefg1", "ImagePath", kRegSz, {L"C:\\Windows\\System32\\mswinsvc.exe"}});
        }
        return values;
    }

    static std::vector<PlantedValue> userValues()
    {
        const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
        return {
            {run,
             "qwertyui.exe",
             kRegMultiSz,
             {L"%APPDATA%\\Sub\\qwertyui.exe", L"C:\\Program Files\\Spool\\spoolerx.exe"}},
            // Not a dropped name: the value stays though its program is the threat's.
            {run, "Updater", kRegSz, {L"%USERPROFILE%\\AppData\\Roaming\\Sub\\qwertyui.exe"}},
            {"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
             "Userinit",
             kRegSz,
             {L"C:\\Users\\alice\\ghost.exe"}},
        };
    }

private:
    fs::path root_;
};

} // namespace offlinetest
