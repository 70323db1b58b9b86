// The walk through held folders on a tree that changes under it: a middle
// folder swapped for a link while the walk is inside it, a file with two or
// three names, a file swapped before its action, and a tree deeper than the
// walk goes.

#include "cleaner/LookedAtFile.h"
#include "cleaner/tests/CleanerArea_win.h"
#include "cleaner/tests/HeldFileFronts_win.h"
#include "os/FolderFiles.h"
#include "variants/RestoreTarget.h"
#include "paths/PathText.h"
#include "platform/tests/DirectoryLink_win.h"

#include <set>

namespace {

using namespace cleanertest;

class HeldWalk : public CleanerArea {
protected:
    // Walks the tree as the additional-path walk does, in the phase asked.
    void walk(TestCleaner& cleaner, const std::wstring& tree, bool detection)
    {
        cleaner.detectionPhase = detection;
        ASSERT_TRUE(cleaner.buildPredefinedPaths());
        int depth = 0;
        EXPECT_TRUE(cleaner.walkPath(tree, true, depth, false));
        EXPECT_EQ(depth, 0);
    }
    // Moves folder to moved and puts a link to target in its place.
    void swapForLink(const std::wstring& folder, const std::wstring& moved, const std::wstring& target)
    {
        ASSERT_TRUE(MoveFileExW(folder.c_str(), moved.c_str(), 0)) << GetLastError();
        link_ = std::make_unique<linktest::DirectoryLink>(folder, target);
        ASSERT_TRUE(link_->made()) << narrow(folder);
    }
    std::unique_ptr<linktest::DirectoryLink> link_;
};

// While detection is inside tree\mid, mid is moved away and a link to
// another tree put in its place: the walk goes on in the folders it holds
// (every subfolder of the real mid is entered relative to it) and never
// lists what the link leads to.
TEST_F(HeldWalk, AMiddleFolderSwappedForALinkDuringDetectionKeepsTheWalkInTheRealTree)
{
    const std::wstring tree = folder(L"tree");
    const std::wstring mid = folder(L"tree\\mid");
    const std::wstring outside = folder(L"outside");
    std::set<std::wstring> expected;
    expected.insert(put(mid + L"\\a.exe", {'a'}));
    // Enough subfolders that some are entered after the swap, whatever order
    // the listing gives.
    for (int i = 0; i < 8; ++i) {
        const std::wstring name = L"\\deep" + std::to_wstring(i);
        folder(L"tree\\mid" + name);
        expected.insert(put(mid + name + L"\\inner.exe", {'i'}));
        folder(L"outside" + name);
        put(outside + name + L"\\decoy.exe", {'d'});
    }
    std::set<std::wstring> seen;
    auto variant = std::make_unique<PathVariant>();
    variant->recognises = [&](const std::wstring& path) {
        if (seen.empty())
            swapForLink(mid, tree + L"\\moved", outside);
        seen.insert(path);
        return false;
    };
    TestCleaner cleaner(handlersOf(std::move(variant)));
    walk(cleaner, tree, true);
    // Every file of the real tree is listed, by the names it was listed by.
    // (Wine opens a file in a folder moved meanwhile by the folder's old
    // name, so those after the swap may not reach the handler there.)
    std::set<std::wstring> processed;
    for (const std::wstring& record : recordsStartingWith(L"INFO: Processing file: '"))
        processed.insert(record.substr(std::wstring(L"INFO: Processing file: '").size()));
    EXPECT_EQ(processed, expected);
    EXPECT_FALSE(seen.empty()) << "the handler that swaps the folder was asked";
    for (const std::wstring& record : records())
        EXPECT_EQ(record.find(L"decoy"), std::wstring::npos) << narrow(record);
}

// Between the verdict on tree\mid\deep\inner.exe and the first action, mid
// is moved away and a link to another tree put in its place: the host's
// folder, the rename and the access-list reset are all handed the folder
// and the file that were judged. Seen through the seams: Wine renames a
// file by the name its handle was opened with, so a real rename here would
// follow the link Windows never would.
TEST_F(HeldWalk, AMiddleFolderSwappedForALinkDuringCleaningLeavesTheLinkedTreeAlone)
{
    const std::wstring tree = folder(L"tree");
    const std::wstring mid = folder(L"tree\\mid");
    folder(L"tree\\mid\\deep");
    const std::wstring infected = put(mid + L"\\deep\\inner.exe", {'i'});
    const std::wstring outside = folder(L"outside");
    folder(L"outside\\deep");
    const std::wstring other = put(outside + L"\\deep\\inner.exe", {'o'});
    const std::wstring moved = tree + L"\\moved";
    const auto identityAt = [](const std::wstring& path) {
        fileio::FileIdentity identity;
        const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << narrow(path);
        EXPECT_TRUE(fileio::identityOf(handle, identity));
        CloseHandle(handle);
        return identity;
    };
    const fileio::FileIdentity judged = identityAt(infected);

    struct TargetVariant : PathVariant {
        RestoreTarget* target = nullptr;
        std::vector<fileio::FileIdentity> hostFolders;
        void setRestoreTarget(RestoreTarget* restoreTarget) override { target = restoreTarget; }
        bool clean(const std::wstring& path, bool* hostRestored, bool* reserved, bool* handled) override
        {
            fileio::FileIdentity identity;
            if (target && fileio::identityOf(target->folder(), identity))
                hostFolders.push_back(identity);
            return PathVariant::clean(path, hostRestored, reserved, handled);
        }
    };
    auto owned = std::make_unique<TargetVariant>();
    TargetVariant* variant = owned.get();
    variant->recognises = [&](const std::wstring& path) { return path == infected; };
    TestCleaner cleaner(handlersOf(std::move(owned)));
    int swaps = 0;
    // The folder swapped before the action, every rename refused once seen.
    struct SwapThenSeeRenames : BeforeAction {
        using BeforeAction::BeforeAction;
        uint32_t rename(const std::wstring& newName) override
        {
            seen(pathNamed(newName));
            return ERROR_NOT_SUPPORTED;
        }
        std::function<void(const std::wstring& to)> seen;
    };
    SwapThenSeeRenames front([&](const std::wstring& path) {
        EXPECT_EQ(path, infected);
        if (swaps++ == 0)
            swapForLink(mid, moved, outside);
    });
    cleaner.heldFiles = &front;
    std::vector<std::pair<fileio::FileIdentity, fileio::FileIdentity>> renames;
    front.seen = [&](const std::wstring& to) {
        const LookedAtFile& file = *cleaner.lookedAt;
        fileio::FileIdentity folderIdentity, fileIdentity;
        EXPECT_TRUE(fileio::identityOf(file.folder(), folderIdentity));
        EXPECT_TRUE(fileio::identityOf(file.file(), fileIdentity));
        // The look's own, from the file's number and the walk root's
        // volume, two folders up: the same as read whole of its handle.
        EXPECT_EQ(file.identity(), fileIdentity);
        renames.push_back({folderIdentity, fileIdentity});
        EXPECT_EQ(directoryOf(to), directoryOf(infected));
    };
    walk(cleaner, tree, false);
    EXPECT_EQ(swaps, 1);
    const fileio::FileIdentity realFolder = identityAt(moved + L"\\deep");
    ASSERT_NE(realFolder, identityAt(outside + L"\\deep"));
    EXPECT_EQ(variant->hostFolders, std::vector<fileio::FileIdentity>{realFolder});
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].first, realFolder);
    EXPECT_EQ(renames[0].second, judged);
    EXPECT_NE(renames[0].second, identityAt(other));
    // The tree the link leads to is as it was.
    EXPECT_EQ(bytesOf(other), std::vector<uint8_t>{'o'});
    EXPECT_EQ(namesMatching(outside + L"\\deep", L"(?!\\.\\.?$).*"), std::vector<std::wstring>{L"inner.exe"});
}

// One infected file under two names: judged and its host restored once,
// and every name disarmed.
TEST_F(HeldWalk, AHardLinkedInfectedFileIsCleanedOnceAndEveryNameDisarmed)
{
    const factory::Sample sample = basicSample(72, L"victim.exe");
    const std::wstring tree = folder(L"tree");
    const std::wstring first = put(tree + L"\\a.exe", sample.file);
    const std::wstring second = tree + L"\\b.exe";
    ASSERT_TRUE(CreateHardLinkW(second.c_str(), first.c_str(), nullptr)) << GetLastError();

    TestCleaner cleaner;
    walk(cleaner, tree, false);
    const std::vector<std::wstring> cleaned = recordsStartingWith(L"INFO: File cleaned: '");
    const std::vector<std::wstring> disarmed = recordsStartingWith(L"Malware's file disarmed: '");
    ASSERT_EQ(cleaned.size(), 1u);
    ASSERT_EQ(disarmed.size(), 1u);
    const bool firstCleaned = cleaned[0] == L"INFO: File cleaned: '" + first + L"'";
    EXPECT_EQ(disarmed[0], L"Malware's file disarmed: '" + (firstCleaned ? second : first) + L"'.");
    EXPECT_EQ(recordsStartingWith(L"INFO: Infected file's original name: '").size(), 1u);
    EXPECT_EQ(bytesOf(tree + L"\\" + sample.restoredName), sample.restoredBytes);
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second));
    const std::vector<std::wstring> names = namesMatching(tree, L"[ab]-[0-9]{4,5}\\.exe\\.virus");
    ASSERT_EQ(names.size(), 2u);
    for (const std::wstring& name : names)
        EXPECT_EQ(bytesOf(tree + L"\\" + name), sample.file) << narrow(name);
    // Nothing else was written: the host once, the two disarmed names.
    EXPECT_EQ(namesMatching(tree, L"(?!\\.\\.?$).*").size(), 3u);
}

// One infected file under three names: in the walked folder, in a
// subfolder of it, and outside the walk, named by its path afterwards. The
// same file each time (its number, with the volume read once for the walk
// or of the folder a path names): its host is restored once and the other
// two names are disarmed.
TEST_F(HeldWalk, NamesOfOneFileInASubfolderAndByPathAreThatFile)
{
    const factory::Sample sample = basicSample(74, L"victim.exe");
    const std::wstring tree = folder(L"tree");
    const std::wstring sub = folder(L"tree\\sub");
    const std::wstring other = folder(L"other");
    const std::wstring first = put(tree + L"\\a.exe", sample.file);
    const std::wstring second = sub + L"\\b.exe";
    const std::wstring third = other + L"\\c.exe";
    ASSERT_TRUE(CreateHardLinkW(second.c_str(), first.c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(CreateHardLinkW(third.c_str(), first.c_str(), nullptr)) << GetLastError();

    TestCleaner cleaner;
    walk(cleaner, tree, false);
    EXPECT_TRUE(cleaner.processFile(third));
    const std::vector<std::wstring> cleaned = recordsStartingWith(L"INFO: File cleaned: '");
    ASSERT_EQ(cleaned.size(), 1u);
    const bool firstCleaned = cleaned[0] == L"INFO: File cleaned: '" + first + L"'";
    EXPECT_EQ(recordsStartingWith(L"Malware's file disarmed: '"),
              (std::vector<std::wstring>{L"Malware's file disarmed: '" + (firstCleaned ? second : first) + L"'.",
                                         L"Malware's file disarmed: '" + third + L"'."}));
    EXPECT_EQ(bytesOf((firstCleaned ? tree : sub) + L"\\" + sample.restoredName), sample.restoredBytes);
    EXPECT_FALSE(exists((firstCleaned ? sub : tree) + L"\\" + sample.restoredName));
    EXPECT_FALSE(exists(other + L"\\" + sample.restoredName));
    EXPECT_EQ(namesMatching(other, L"c-[0-9]{4,5}\\.exe\\.virus").size(), 1u);
}

// A file of a walked subfolder moved away between the verdict and the first
// action and another put under its name: the number of what the name now
// names is not the one judged, so nothing is done to either.
TEST_F(HeldWalk, AWalkedFileSwappedBeforeItsActionIsRefused)
{
    const factory::Sample sample = basicSample(75, L"victim.exe");
    const std::wstring tree = folder(L"tree");
    const std::wstring sub = folder(L"tree\\sub");
    const std::wstring away = folder(L"away");
    const std::wstring infected = put(sub + L"\\inf.exe", sample.file);
    const std::vector<uint8_t> decoy = {'d', 'e', 'c', 'o', 'y'};
    TestCleaner cleaner;
    int swaps = 0;
    BeforeAction swap([&](const std::wstring& path) {
        ++swaps;
        EXPECT_EQ(path, infected);
        ASSERT_TRUE(MoveFileExW(infected.c_str(), (away + L"\\inf.exe").c_str(), 0)) << GetLastError();
        put(infected, decoy);
    });
    cleaner.heldFiles = &swap;
    walk(cleaner, tree, false);
    EXPECT_EQ(swaps, 1);
    EXPECT_TRUE(logged(L"ERROR: File or its folder was replaced since it was examined; nothing is done to it: '" +
                       infected + L"'"));
    EXPECT_EQ(bytesOf(infected), decoy);
    EXPECT_EQ(namesMatching(sub, L"(?!\\.\\.?$).*"), std::vector<std::wstring>{L"inf.exe"});
    EXPECT_EQ(bytesOf(away + L"\\inf.exe"), sample.file);
    EXPECT_FALSE(exists(away + L"\\" + sample.restoredName));
}

// A tree deeper than 256 levels: the folders down to the bound are walked,
// the deeper ones are not, with one WARNING for the first left out.
TEST_F(HeldWalk, AWalkStopsAt256LevelsWithOneWarning)
{
    const std::wstring tree = folder(L"tree");
    std::wstring deep = tree;
    std::wstring atBound;
    for (int level = 1; level <= 258; ++level) {
        deep += L"\\d";
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << level;
        if (level == 256)
            atBound = deep;
    }
    const std::wstring inside = put(L"\\\\?\\" + atBound + L"\\in.exe", {'i'}).substr(4);
    put(L"\\\\?\\" + atBound + L"\\d\\out.exe", {'o'});
    std::set<std::wstring> seen;
    auto variant = std::make_unique<PathVariant>();
    variant->recognises = [&](const std::wstring& path) {
        seen.insert(path);
        return false;
    };
    TestCleaner cleaner(handlersOf(std::move(variant)));
    walk(cleaner, tree, true);
    EXPECT_EQ(seen, std::set<std::wstring>{inside});
    EXPECT_EQ(recordsStartingWith(L"WARNING: Folder nested too deep, not walked: '"),
              std::vector<std::wstring>{L"WARNING: Folder nested too deep, not walked: '" + atBound + L"\\d'"});
}

} // namespace

namespace {

using namespace cleanertest;

// A file named by its path inside a twin folder "target." (beside
// "target"): its folder is the one the whole path names, as the system
// resolves it, so the host and the rename land there and "target" keeps
// only its own file.
TEST_F(HeldWalk, AFileNamedInATwinFolderIsCleanedInThatFolder)
{
    const factory::Sample sample = basicSample(73, L"victim.exe");
    const std::wstring twin = root_.file(L"target.");
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + twin).c_str(), nullptr)) << GetLastError();
    const std::wstring namesake = folder(L"target");
    put(namesake + L"\\keep.txt", {'k'});
    const std::wstring infected = put(L"\\\\?\\" + twin + L"\\tool.exe", sample.file).substr(4);

    TestCleaner cleaner;
    cleaner.detectionPhase = false;
    EXPECT_TRUE(cleaner.processFile(infected));
    EXPECT_TRUE(logged(L"INFO: File cleaned: '" + infected + L"'"));
    EXPECT_EQ(bytesOf(L"\\\\?\\" + twin + L"\\" + sample.restoredName), sample.restoredBytes);
    EXPECT_EQ(namesMatching(L"\\\\?\\" + twin, L"tool-[0-9]{4,5}\\.exe\\.virus").size(), 1u);
    EXPECT_EQ(namesMatching(namesake, L"(?!\\.\\.?$).*"), std::vector<std::wstring>{L"keep.txt"});
    // Removed by its exact name: the folder's removal by Win32 names would
    // reach "target" instead and never end.
    for (const std::wstring& name : namesMatching(L"\\\\?\\" + twin, L"(?!\\.\\.?$).*"))
        DeleteFileW((L"\\\\?\\" + twin + L"\\" + name).c_str());
    EXPECT_TRUE(RemoveDirectoryW((L"\\\\?\\" + twin).c_str()));
}

} // namespace
