// Actions bound to the file and folder that were judged: a swap between the
// verdict and the action is refused, a restore cut short leaves nothing
// half-written, and the host left inside a ".virus" file is recovered by
// naming that file.

#include "cleaner/tests/CleanerArea_win.h"
#include "cleaner/tests/HeldFileFronts_win.h"
#include "platform/tests/DirectoryLink_win.h"

namespace {

using namespace cleanertest;

class HeldFile : public CleanerArea {
protected:
    HeldFile() : tree_(folder(L"tree")), sub_(folder(L"tree\\sub")) { }

    // Cleans the tree as the additional-path walk does.
    void cleanTree(TestCleaner& cleaner)
    {
        cleaner.detectionPhase = false;
        ASSERT_TRUE(cleaner.buildPredefinedPaths());
        int depth = 0;
        EXPECT_TRUE(cleaner.walkPath(tree_, true, depth, false));
    }
    // Every name but "." and "..".
    std::vector<std::wstring> allNames(const std::wstring& directory) const
    {
        return namesMatching(directory, L"(?!\\.\\.?$).*");
    }
    std::wstring refusedLine(const std::wstring& path) const
    {
        return L"ERROR: File or its folder was replaced since it was examined; nothing is done to it: '" + path + L"'";
    }

    std::wstring tree_;
    std::wstring sub_;
};

// A file named by its path in a folder that is a link: the folder is opened
// as the system opens a path it is given (the link followed), once, and
// the file relative to it.
TEST_F(HeldFile, AFileNamedInALinkedFolderIsCleanedThroughThatFolder)
{
    const std::wstring target = folder(L"linked-target");
    const linktest::DirectoryLink made(root_.file(L"linked"), target);
    ASSERT_TRUE(made.made());
    const std::wstring& link = made.path();
    const factory::Sample sample = basicSample(42, L"linked.exe");
    const std::wstring infected = put(link + L"\\inf.exe", sample.file);
    const std::wstring host = link + L"\\" + sample.restoredName;
    TestCleaner cleaner;
    cleaner.detectionPhase = false;
    EXPECT_TRUE(cleaner.processFile(infected));
    EXPECT_TRUE(logged(L"INFO: File cleaned: '" + infected + L"'"));
    EXPECT_EQ(bytesOf(host), sample.restoredBytes);
    EXPECT_FALSE(exists(infected));
    DeleteFileW(host.c_str());
    for (const std::wstring& name : namesMatching(link, L"inf-[0-9]+\\.exe\\.virus"))
        DeleteFileW((link + L"\\" + name).c_str());
}

// Between the verdict and the first action the folder is renamed away and
// another folder, or a link to one, put in its place, or the file itself is
// replaced: nothing is written, renamed or re-permitted in either folder.
TEST_F(HeldFile, ASwapBetweenVerdictAndActionIsRefused)
{
    const factory::Sample sample = basicSample(41, L"victim.exe");
    const std::vector<uint8_t> decoy = {'d', 'e', 'c', 'o', 'y'};
    enum class Swap { Folder, Link, File };
    struct Case {
        const char* what;
        Swap swap;
    };
    const Case cases[] = {
        {"folder swapped", Swap::Folder}, {"link swapped in", Swap::Link}, {"file swapped", Swap::File}};
    // What the link put in place leads to, outside the walked tree.
    const std::wstring target = folder(L"link-target");
    put(target + L"\\other.txt", decoy);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring infected = put(sub_ + L"\\inf.exe", sample.file);
        // What the folder put in place holds besides the other file.
        std::vector<std::wstring> otherNames = c.swap == Swap::Link ? allNames(target) : std::vector<std::wstring>();
        otherNames.push_back(L"inf.exe");
        std::sort(otherNames.begin(), otherNames.end());
        // Outside the walked tree.
        const std::wstring away = root_.file(L"away" + std::to_wstring(++round));
        TestCleaner cleaner;
        int swaps = 0;
        std::unique_ptr<linktest::DirectoryLink> link;
        BeforeAction swap([&](const std::wstring& path) {
            ++swaps;
            EXPECT_EQ(path, infected);
            if (c.swap == Swap::File) {
                ASSERT_TRUE(CreateDirectoryW(away.c_str(), nullptr));
                ASSERT_TRUE(MoveFileExW(infected.c_str(), (away + L"\\inf.exe").c_str(), 0));
            } else {
                ASSERT_TRUE(MoveFileExW(sub_.c_str(), away.c_str(), 0)) << GetLastError();
                if (c.swap == Swap::Link) {
                    link = std::make_unique<linktest::DirectoryLink>(sub_, target);
                    ASSERT_TRUE(link->made());
                } else {
                    ASSERT_TRUE(CreateDirectoryW(sub_.c_str(), nullptr));
                }
            }
            put(infected, decoy);
        });
        cleaner.heldFiles = &swap;
        // As the walk hands it over, without the walk's own search of the
        // folder, which Wine will not let be renamed.
        cleaner.detectionPhase = false;
        EXPECT_TRUE(cleaner.processFile(infected));
        EXPECT_EQ(swaps, 1);
        EXPECT_EQ(countOf(refusedLine(infected)), round);
        EXPECT_TRUE(logged(L"ERROR: Couldn't either disinfect file and disarm it!"));
        // The other file, in place of the one judged, is untouched and alone.
        EXPECT_EQ(bytesOf(infected), decoy);
        EXPECT_EQ(allNames(sub_), otherNames);
        // The one judged kept its name and got no host beside it.
        EXPECT_EQ(bytesOf(away + L"\\inf.exe"), sample.file);
        EXPECT_FALSE(exists(away + L"\\" + sample.restoredName));
        DeleteFileW(infected.c_str());
        // The link goes before the tree is removed, which would otherwise
        // be walked through it.
        if (c.swap == Swap::Link) {
            link.reset();
            EXPECT_TRUE(CreateDirectoryW(sub_.c_str(), nullptr));
        }
    }
}

// A write of the host fails part-way: no host and no temporary file are
// left, the infected file is still disarmed, and both the console and the
// log say where the host still is. Naming the ".virus" file then restores
// the host byte for byte, and it is not renamed again.
TEST_F(HeldFile, ARestoreCutShortLeavesNothingAndIsRecoveredFromTheVirusFile)
{
    factory::SampleSpec recipe;
    recipe.generation = factory::Generation::Basic;
    recipe.seed = 43;
    recipe.layout = 2;
    // Three pieces of 64 KiB and more: the second write fails.
    recipe.host = factory::makeHostProgram(43, L"big.exe", 0x28000);
    const std::optional<factory::Sample> made = factory::makeSampleTryingSeeds(recipe);
    ASSERT_TRUE(made);
    const factory::Sample& sample = *made;
    const std::wstring infected = put(sub_ + L"\\inf.exe", sample.file);

    std::wstring virusFile;
    {
        TestCleaner cleaner;
        std::vector<int> writes;
        HostWrites cut([&writes](int write) {
            writes.push_back(write);
            return write != 2;
        });
        cleaner.heldFiles = &cut;
        cleanTree(cleaner);
        EXPECT_EQ(writes, (std::vector<int>{1, 2}));
        const std::vector<std::wstring> names = allNames(sub_);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(std::regex_match(names[0], std::wregex(L"inf-[0-9]{4,5}\\.exe\\.virus")));
        virusFile = sub_ + L"\\" + names[0];
        EXPECT_EQ(bytesOf(virusFile), sample.file);
        EXPECT_TRUE(logged(L"WARNING: The host program couldn't be restored from '" + infected +
                           L"'. The original program is still inside '" + virusFile +
                           L"'; run the cleaner on that file to restore it."));
        EXPECT_TRUE(logged(L"WARNING: File couldn't be cleaned properly: '" + infected + L"'"));
        EXPECT_FALSE(logged(L"INFO: File cleaned: '" + infected + L"'"));
    }

    // Found by a walk, a ".virus" file is not looked at again.
    {
        TestCleaner cleaner;
        cleanTree(cleaner);
        EXPECT_EQ(allNames(sub_), std::vector<std::wstring>{virusFile.substr(sub_.size() + 1)});
    }

    // Named on the command line, it is examined and its host restored.
    TestCleaner cleaner;
    ASSERT_TRUE(cleaner.parseArguments({virusFile}));
    EXPECT_EQ(runClean(cleaner), MorbaneCleaner::kCleanedRestartAdvisable);
    EXPECT_EQ(bytesOf(sub_ + L"\\" + sample.restoredName), sample.restoredBytes);
    EXPECT_EQ(bytesOf(virusFile), sample.file);
    EXPECT_TRUE(logged(L"INFO: File cleaned: '" + virusFile + L"'"));
    EXPECT_TRUE(logged(L"INFO: Processed malware's file: [" + virusFile + L"]"));
    EXPECT_EQ(allNames(sub_).size(), 2u);
}

} // namespace
