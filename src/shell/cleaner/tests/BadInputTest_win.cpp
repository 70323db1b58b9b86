// Walks over awkward trees: directories that cannot be listed, files that
// vanish while the walk runs, paths at the length limit, dots in directory
// names. The walk never stops on them.

#include "cleaner/tests/CleanerArea_win.h"
#include "testsupport/CraftedFiles.h"

namespace {

using namespace cleanertest;

class BadInput : public CleanerArea {
protected:
    // Writes through the long-path form, which also takes paths over 259
    // characters.
    static bool writeLong(const std::wstring& path, const std::vector<uint8_t>& bytes)
    {
        const HANDLE file =
            CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
        return ok && written == bytes.size();
    }
    static bool makeLongDirectory(const std::wstring& path)
    {
        return CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr) != 0;
    }
};

TEST_F(BadInput, UnlistableAndMissingRootsDoNotStopTheWalk)
{
    const std::wstring tree = folder(L"tree");
    TestCleaner cleaner;
    ASSERT_TRUE(cleaner.buildPredefinedPaths());
    cleaner.detectionPhase = false;
    int depth = 0;
    // Wine run as root lists every directory; a directory that is gone
    // when its listing starts takes the same road as one that is denied.
    EXPECT_TRUE(cleaner.walkPath(tree + L"\\gone", true, depth, false));
    EXPECT_TRUE(logged(L"ERROR: consistency error: 00000010"));
    EXPECT_EQ(depth, 0);
    // Nothing is left of these roots.
    EXPECT_FALSE(cleaner.walkPath(L"", true, depth, false));
    EXPECT_FALSE(cleaner.walkPath(L"\\\\", true, depth, false));
    // A vanished file is no verdict at all.
    EXPECT_TRUE(cleaner.processFile(tree + L"\\vanished.exe"));
    EXPECT_TRUE(recordsStartingWith(L"WARNING: ").empty());
}

TEST_F(BadInput, FilesAndDirectoriesVanishingDuringTheWalk)
{
    const std::wstring tree = folder(L"tree");
    std::vector<std::wstring> doomed;
    for (int i = 0; i < 6; ++i) {
        doomed.push_back(put(tree + L"\\f" + std::to_wstring(i) + L".exe", {'M', 'Z'}));
        folder(L"tree\\d" + std::to_wstring(i));
        put(tree + L"\\d" + std::to_wstring(i) + L"\\inner.exe", {'M', 'Z'});
    }
    const std::wstring survivor = folder(L"survivor");
    const std::wstring last = put(survivor + L"\\last.exe", {'M', 'Z'});

    // In the cleaning walk, the first file asked about takes every other entry of the tree with
    // it; the listing may still yield them.
    auto variant = std::make_unique<PathVariant>();
    bool swept = false;
    const TestCleaner* walking = nullptr;
    variant->recognises = [&](const std::wstring& path) {
        if (!swept && !walking->detectionPhase && path.compare(0, tree.size(), tree) == 0) {
            swept = true;
            for (int i = 0; i < 6; ++i) {
                const std::wstring d = tree + L"\\d" + std::to_wstring(i);
                if ((d + L"\\inner.exe") != path) {
                    DeleteFileW((d + L"\\inner.exe").c_str());
                    RemoveDirectoryW(d.c_str());
                }
            }
            for (const std::wstring& f : doomed)
                if (f != path)
                    DeleteFileW(f.c_str());
        }
        return path == last;
    };
    TestCleaner cleaner(handlersOf(std::move(variant)));
    walking = &cleaner;
    cleaner.additionalPaths = {tree, survivor};
    std::vector<int> percents;
    EXPECT_EQ(runClean(cleaner, &percents), MorbaneCleaner::kCleanedRestartAdvisable);
    EXPECT_TRUE(swept);
    EXPECT_FALSE(logged(L"ERROR: Scanning one of the previously gathered paths has failed."));
    // The walk went on to the next path and disarmed its file.
    EXPECT_TRUE(logged(L"Malware's file disarmed: '" + last + L"'."));
}

// Paths of 258 to 262 characters, and a sample whose disarmed name would be
// longer still.
TEST_F(BadInput, PathsAtTheLengthLimit)
{
    const std::wstring tree = folder(L"tree");
    const factory::Sample sample = basicSample(31, L"victim.exe");
    std::wstring deep = tree;
    while (deep.size() < 200) {
        deep += L"\\" + std::wstring(40, L'd');
        ASSERT_TRUE(makeLongDirectory(deep)) << narrow(deep);
    }
    std::vector<std::wstring> files;
    for (std::size_t length = 258; length <= 262; ++length) {
        const std::size_t nameLength = length - deep.size() - 1;
        std::wstring name(nameLength - 4, static_cast<wchar_t>(L'a' + (length - 258)));
        files.push_back(deep + L"\\" + name + L".exe");
        ASSERT_EQ(files.back().size(), length);
        ASSERT_TRUE(writeLong(files.back(), sample.file)) << length;
    }
    const std::wstring shortFile = put(tree + L"\\short.exe", sample.file);

    TestCleaner cleaner;
    ASSERT_TRUE(cleaner.buildPredefinedPaths());
    cleaner.detectionPhase = false;
    int depth = 0;
    EXPECT_TRUE(cleaner.walkPath(tree, true, depth, false));
    EXPECT_EQ(depth, 0);
    // Whatever became of the long ones, the short one was cleaned.
    EXPECT_TRUE(logged(L"INFO: File cleaned: '" + shortFile + L"'"));
    EXPECT_FALSE(exists(shortFile));
}

// The last dot of a path in a directory name: the disarmed name is made of
// the file's own name, so the file is disarmed where it lies.
TEST_F(BadInput, DotsInDirectoryNames)
{
    const std::wstring dotted = folder(L"tools.old");
    const factory::Sample sample = basicSample(32, L"victim.exe");
    const std::wstring tool = put(dotted + L"\\tool", sample.file);
    const std::wstring plain = folder(L"plain");
    const std::wstring other = put(plain + L"\\other.exe", sample.file);

    TestCleaner cleaner;
    cleaner.additionalPaths = {dotted, plain};
    EXPECT_EQ(runClean(cleaner), MorbaneCleaner::kCleanedRestartAdvisable);
    EXPECT_TRUE(logged(L"INFO: File cleaned: '" + tool + L"'"));
    EXPECT_FALSE(exists(tool));
    const std::vector<std::wstring> disarmed = namesMatching(dotted, L"tool-[0-9]{4,5}\\.virus");
    ASSERT_EQ(disarmed.size(), 1u);
    EXPECT_EQ(bytesOf(dotted + L"\\" + disarmed[0]), sample.file);
    EXPECT_TRUE(
        logged(L"INFO: Processed malware's file from: [" + tool + L"] to: [" + dotted + L"\\" + disarmed[0] + L"]"));
    EXPECT_EQ(bytesOf(dotted + L"\\" + sample.restoredName), sample.restoredBytes);
    EXPECT_TRUE(logged(L"INFO: File cleaned: '" + other + L"'"));
}

// A record that claims a host of more than 2 GiB (the file extended with a
// hole to match): the restore fails with an ERROR line, the file is still
// disarmed, and the run goes on to the next file.
TEST_F(BadInput, AHostTooLargeToHoldIsAFailedRestoreAndTheRunGoesOn)
{
    const std::wstring dir = folder(L"huge");
    const factory::ClaimedHostSample claimed = factory::claimedHostSample(41, 0x80000000u);
    const std::wstring huge = dir + L"\\huge.exe";
    ASSERT_TRUE(factory::writeExtended(factory::pathOf(huge), claimed.sample.file, claimed.fileLength));
    const factory::Sample sample = basicSample(42, L"victim.exe");
    const std::wstring other = put(dir + L"\\other.exe", sample.file);

    TestCleaner cleaner;
    cleaner.additionalPaths = {dir};
    EXPECT_EQ(runClean(cleaner), MorbaneCleaner::kCleanedRestartAdvisable);
    const uint64_t block = uint64_t(claimed.sample.facts.nameLength) + 0x80000000u + 12;
    EXPECT_TRUE(
        logged(L"ERROR: Host program too large to restore: '" + huge + L"' (" + std::to_wstring(block) + L" bytes)"));
    EXPECT_FALSE(exists(huge)) << "disarmed";
    EXPECT_TRUE(logged(L"INFO: File cleaned: '" + other + L"'"));
}

} // namespace
