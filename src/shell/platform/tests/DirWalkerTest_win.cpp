// The directory walker over a tree that each test builds in its own temporary
// directory, with the process-wide log written to a file beside the tree.

#include "platform/DirWalker_win.h"
#include "log/Log.h"
#include "platform/tests/DirectoryLink_win.h"

#include "testsupport/Narrow.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using testsupport::narrow;

// Creates or truncates an empty file. A failed ASSERT here only leaves this helper, so the calling
// test goes on after it.
void makeFile(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << narrow(path);
    CloseHandle(file);
}

void makeDirectory(const std::wstring& path)
{
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << narrow(path);
}

// Collects every entry a fresh walker yields from root. A setRoot result of 0 means the root was
// accepted.
std::vector<DirEntry> walkAll(const std::wstring& root)
{
    DirWalker walker;
    EXPECT_EQ(walker.setRoot(root), 0);
    std::vector<DirEntry> entries;
    for (auto it = walker.begin(); it != walker.end(); ++it)
        entries.push_back(*it);
    return entries;
}

// Returns the set of paths and flags any entry not marked valid. Duplicates collapse, so tests
// that care about counts check sizes separately.
std::set<std::wstring> validPaths(const std::vector<DirEntry>& entries)
{
    std::set<std::wstring> paths;
    for (const DirEntry& entry : entries) {
        EXPECT_TRUE(entry.valid) << narrow(entry.path);
        paths.insert(entry.path);
    }
    return paths;
}

// Each test gets its own base directory, named from the temp directory, the process id and the
// test name, so no two tests or runs share files. The tree sits in base\tree and the log in
// base\walk.log.
class DirWalkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = info->name();
        base_ = std::wstring(temp) + L"morbane-dirwalker-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::wstring(name.begin(), name.end());
        makeDirectory(base_);
        tree_ = base_ + L"\\tree";
        makeDirectory(tree_);
        logPath_ = base_ + L"\\walk.log";
        // Points the process-wide log at this test's file, so records() sees only this test's
        // lines.
        ASSERT_TRUE(theLog.open(logPath_));
    }
    void TearDown() override
    {
        theLog.close();
        std::error_code ignored;
        // Errors are ignored, so cleanup never fails the test.
        fs::remove_all(fs::path(base_), ignored);
    }

    // The log's records so far, without their time stamps.
    std::vector<std::wstring> records() const
    {
        std::ifstream in(fs::path(logPath_), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::wstring text;
        // Skips the first two bytes as the byte-order mark, then decodes little-endian UTF-16
        // pairs. An odd trailing byte is dropped.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        std::vector<std::wstring> lines;
        std::size_t start = 0;
        // Splits on CRLF. Text after the last CRLF, an unfinished line, is not returned.
        for (std::size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
            const std::wstring line = text.substr(start, end - start);
            const auto dash = line.find(L"] - ");
            // Drops everything up to the first "] - ", the time stamp prefix. A line without it
            // stays whole.
            lines.push_back(dash == std::wstring::npos ? line : line.substr(dash + 4));
        }
        return lines;
    }

    std::wstring base_;
    std::wstring tree_;
    std::wstring logPath_;
};

TEST(DirWalkerRoot, SetRootNormalisesTrailingSeparators)
{
    struct Case {
        const wchar_t* path;
        int result;
        const wchar_t* root;
    };
    // Roots that reduce to nothing (empty, only separators, or a lone \*) are refused with 1.
    // Otherwise all trailing separators go, and a \* goes only when it ends the path: "C:\dir\*\"
    // loses just the separator and keeps "\*", "C:\" becomes "C:", and a pattern such as *.exe is
    // kept.
    const Case cases[] = {
        {L"", 1, L""},
        {L"\\", 1, L""},
        {L"\\\\\\", 1, L""},
        {L"\\*", 1, L""},
        {L"C:\\", 0, L"C:"},
        {L"C:\\dir\\*", 0, L"C:\\dir"},
        {L"C:\\dir\\\\", 0, L"C:\\dir"},
        {L"C:\\dir\\*\\", 0, L"C:\\dir\\*"},
        {L"C:\\dir\\*.exe", 0, L"C:\\dir\\*.exe"},
        {L"file.txt", 0, L"file.txt"},
    };
    for (const Case& c : cases) {
        DirWalker walker;
        EXPECT_EQ(walker.setRoot(c.path), c.result) << narrow(c.path);
        // root() is compared only for accepted paths.
        if (c.result == 0)
            EXPECT_EQ(walker.root(), c.root) << narrow(c.path);
    }
}

TEST_F(DirWalkerTest, YieldsTheEntriesOfOneLevelWithFullPaths)
{
    makeFile(tree_ + L"\\a.txt");
    makeFile(tree_ + L"\\b.exe");
    makeDirectory(tree_ + L"\\sub");
    makeFile(tree_ + L"\\sub\\inner.txt");

    // One level only: "." and ".." are listed, and the walk does not descend into sub.
    const std::set<std::wstring> expected = {tree_ + L"\\.", tree_ + L"\\..", tree_ + L"\\a.txt", tree_ + L"\\b.exe",
                                             tree_ + L"\\sub"};
    // The bare directory, a trailing separator and a trailing \* all name the same listing.
    for (const std::wstring& root : {tree_, tree_ + L"\\", tree_ + L"\\*"}) {
        const std::vector<DirEntry> entries = walkAll(root);
        EXPECT_EQ(validPaths(entries), expected) << narrow(root);
        for (const DirEntry& entry : entries) {
            const bool directory =
                entry.path == tree_ + L"\\sub" || entry.path == tree_ + L"\\." || entry.path == tree_ + L"\\..";
            EXPECT_EQ(entry.isDirectory, directory) << narrow(entry.path);
        }
    }
    // A wild-card pattern and a single file.
    EXPECT_EQ(validPaths(walkAll(tree_ + L"\\*.txt")), (std::set<std::wstring>{tree_ + L"\\a.txt"}));
    const std::vector<DirEntry> file = walkAll(tree_ + L"\\b.exe");
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].path, tree_ + L"\\b.exe");
    EXPECT_FALSE(file[0].isDirectory);
    EXPECT_TRUE(file[0].valid);

    // A walk that runs to its end closes its search without a word.
    EXPECT_TRUE(records().empty());
}

// Walks the whole tree the way the scan does: a new walker per subdirectory,
// entered while the parent's search is still open.
void walkTree(const std::wstring& root, std::set<std::wstring>& files, int& deepest, int depth = 0)
{
    DirWalker walker;
    ASSERT_EQ(walker.setRoot(root), 0);
    // depth counts the directories entered below the root, and deepest keeps the largest depth
    // reached.
    deepest = std::max(deepest, depth);
    for (auto it = walker.begin(); it != walker.end(); ++it) {
        const DirEntry entry = *it;
        ASSERT_TRUE(entry.valid);
        // Takes the name after the last separator so that "." and ".." are skipped; entering them
        // would recurse without end.
        const std::wstring name = entry.path.substr(entry.path.rfind(L'\\') + 1);
        if (!entry.isDirectory)
            files.insert(entry.path);
        else if (name != L"." && name != L"..")
            walkTree(entry.path, files, deepest, depth + 1);
    }
}

TEST_F(DirWalkerTest, NestedWalkersCoverTheWholeTree)
{
    std::set<std::wstring> expected;
    std::wstring directory = tree_;
    // Each level gets a file fN.bin, a side directory holding s.bin, and the next directory dN.
    // For example, level 0 makes tree\f0.bin, tree\side\s.bin and tree\d0.
    for (int level = 0; level < 4; ++level) {
        makeFile(directory + L"\\f" + std::to_wstring(level) + L".bin");
        expected.insert(directory + L"\\f" + std::to_wstring(level) + L".bin");
        makeDirectory(directory + L"\\side");
        makeFile(directory + L"\\side\\s.bin");
        expected.insert(directory + L"\\side\\s.bin");
        directory += L"\\d" + std::to_wstring(level);
        makeDirectory(directory);
    }
    std::set<std::wstring> files;
    int deepest = 0;
    walkTree(tree_, files, deepest);
    EXPECT_EQ(files, expected);
    // d3 and the deepest side directory both sit at depth 4.
    EXPECT_EQ(deepest, 4);
    EXPECT_TRUE(records().empty());
}

TEST_F(DirWalkerTest, VolumeRootIsListedAsDriveLetterAndName)
{
    wchar_t windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    // More than three characters, so the Windows directory is more than a bare drive root.
    ASSERT_GT(length, 3u);
    const std::wstring drive(windows, 3); // e.g. C:\ (the prefix's own drive)
    bool found = false;
    for (const DirEntry& entry : walkAll(drive)) {
        EXPECT_EQ(entry.path.compare(0, 3, drive), 0) << narrow(entry.path);
        // Compared without case, since the listed name and GetWindowsDirectoryW's answer may
        // differ in case.
        if (_wcsicmp(entry.path.c_str(), windows) == 0)
            found = entry.isDirectory && entry.valid;
    }
    EXPECT_TRUE(found) << narrow(windows);
}

TEST_F(DirWalkerTest, SearchesThatCannotStartYieldOneEntry)
{
    makeFile(tree_ + L"\\a.txt");
    // The consistency record carries the tree's attributes as eight upper-case hex digits, so the
    // expected line is built from them.
    const DWORD treeAttributes = GetFileAttributesW(tree_.c_str());
    wchar_t hex[16];
    swprintf(hex, 16, L"%08lX", static_cast<unsigned long>(treeAttributes));
    const std::wstring consistency = L"ERROR: consistency error: " + std::wstring(hex);

    struct Case {
        const char* what;
        std::wstring root;
        std::wstring path;
        bool valid;
        bool logged;
    };
    // Wine, run as root, lists every directory whatever its permissions or
    // access list; a pattern that matches nothing in an existing directory
    // takes the same road as a directory that cannot be listed.
    const Case cases[] = {
        {"missing entry of an existing directory", tree_ + L"\\missing", tree_, false, true},
        {"pattern without a match", tree_ + L"\\*.nomatch", tree_, false, true},
        {"missing entry of a missing directory", tree_ + L"\\nope\\missing", tree_ + L"\\nope", false, false},
        {"path below a file", tree_ + L"\\a.txt\\x", tree_ + L"\\a.txt", true, false},
    };
    // In each case the one entry is the root's parent. It is valid only when that parent is an
    // existing file, and a consistency line appears only when the parent is an existing directory.
    for (const Case& c : cases) {
        // Counts the lines present before the walk, so only the lines this walk adds are compared.
        const std::size_t before = records().size();
        const std::vector<DirEntry> entries = walkAll(c.root);
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(entries[0].path, c.path) << c.what;
        EXPECT_EQ(entries[0].valid, c.valid) << c.what;
        EXPECT_FALSE(entries[0].isDirectory) << c.what;
        const std::vector<std::wstring> lines = records();
        const std::vector<std::wstring> added(lines.begin() + before, lines.end());
        if (c.logged)
            EXPECT_EQ(added, std::vector<std::wstring>{consistency}) << c.what;
        else
            EXPECT_TRUE(added.empty()) << c.what;
    }
}

TEST_F(DirWalkerTest, LinksAreMarkedAndALinkGivenAsTheRootIsListed)
{
    makeDirectory(tree_ + L"\\real");
    makeFile(tree_ + L"\\real\\inside.txt");
    makeFile(tree_ + L"\\plain.txt");
    // A directory link at tree\link leading to tree\real.
    const linktest::DirectoryLink link(tree_ + L"\\link", tree_ + L"\\real");
    ASSERT_TRUE(link.made());
    const std::vector<DirEntry> entries = walkAll(tree_);
    // ".", "..", real, plain.txt and link make five entries.
    EXPECT_EQ(entries.size(), 5u);
    for (const DirEntry& entry : entries)
        EXPECT_EQ(entry.isLink, entry.path == link.path()) << narrow(entry.path);
    // Given as the root, the link is followed: real's contents are listed under the link's path,
    // and none of them is marked as a link.
    const std::vector<DirEntry> throughLink = walkAll(link.path());
    EXPECT_EQ(validPaths(throughLink),
              (std::set<std::wstring>{link.path() + L"\\.", link.path() + L"\\..", link.path() + L"\\inside.txt"}));
    for (const DirEntry& entry : throughLink)
        EXPECT_FALSE(entry.isLink) << narrow(entry.path);
}

TEST_F(DirWalkerTest, DirectoriesPastTheOldPathLimitAreListed)
{
    std::wstring deep = tree_;
    while (deep.size() < 300) {
        deep += L"\\" + std::wstring(50, L'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << narrow(deep);
    }
    makeFile(L"\\\\?\\" + deep + L"\\deep.txt");
    std::wstring slashed = deep;
    // The forward-slash spelling must be walkable too. Results keep the root as given, joined to
    // the name with a backslash.
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    for (const std::wstring& root : {deep, slashed}) {
        const std::set<std::wstring> paths = validPaths(walkAll(root));
        EXPECT_EQ(paths.count(root + L"\\deep.txt"), 1u) << narrow(root);
    }
}

TEST_F(DirWalkerTest, LeavingAWalkEarlyLogsTheOpenSearch)
{
    makeFile(tree_ + L"\\a.txt");
    makeFile(tree_ + L"\\b.txt");
    std::wstring current;
    {
        DirWalker walker;
        ASSERT_EQ(walker.setRoot(tree_), 0);
        auto it = walker.begin();
        ASSERT_NE(it, walker.end());
        ++it;
        ASSERT_NE(it, walker.end());
        // The name of the entry the iterator stood on, expected back as the record's second field.
        current = (*it).path.substr(tree_.size() + 1);
    }
    const std::vector<std::wstring> lines = records();
    ASSERT_EQ(lines.size(), 1u);
    // The third field is a hex value of 8 to 16 digits; the test only rules out all F's.
    const std::wregex cleanup(L"INFO: DirWalkerIterator::cleanup\\('(.*)', '(.*)', ([0-9A-F]{8,16})\\)");
    std::wsmatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, cleanup)) << narrow(lines[0]);
    EXPECT_EQ(match[1].str(), tree_);
    EXPECT_EQ(match[2].str(), current);
    EXPECT_NE(match[3].str(), L"FFFFFFFFFFFFFFFF");
}

TEST_F(DirWalkerTest, IteratorsCompareByDirectoryAndEntry)
{
    makeFile(tree_ + L"\\a.txt");
    DirWalker walker;
    ASSERT_EQ(walker.setRoot(tree_), 0);
    // Two end iterators compare equal, and two fresh begins stand on the same first entry and
    // compare equal as well.
    EXPECT_EQ(walker.end(), walker.end());
    auto first = walker.begin();
    auto second = walker.begin();
    EXPECT_EQ(first, second);
    EXPECT_NE(first, walker.end());
    ++second;
    EXPECT_NE(first, second);
    while (second != walker.end())
        ++second;
    ++second; // past the end stays at the end
    EXPECT_EQ(second, walker.end());

    // moved takes over the open search from first, which is not used afterwards.
    DirWalkerIterator moved = std::move(first);
    EXPECT_NE(moved, walker.end());
    moved = walker.end(); // closes the search it held
    EXPECT_EQ(moved, walker.end());
    // second ran to its end without a word and first's search moved on, so the one record comes
    // from the assignment.
    EXPECT_EQ(records().size(), 1u) << "the search given up by the assignment";
}

TEST_F(DirWalkerTest, FilesThatVanishDuringTheWalkDoNotDisturbIt)
{
    std::set<std::wstring> created;
    // All sixty files are deleted after the first entry is read; the walk must go on with no
    // invalid entry and no log line.
    for (int i = 0; i < 60; ++i) {
        created.insert(tree_ + L"\\file" + std::to_wstring(i) + L".bin");
        makeFile(tree_ + L"\\file" + std::to_wstring(i) + L".bin");
    }
    DirWalker walker;
    ASSERT_EQ(walker.setRoot(tree_), 0);
    std::size_t seen = 0;
    for (auto it = walker.begin(); it != walker.end(); ++it) {
        const DirEntry entry = *it;
        EXPECT_TRUE(entry.valid);
        if (seen++ == 0) {
            for (const std::wstring& path : created)
                DeleteFileW(path.c_str());
        }
    }
    EXPECT_GE(seen, 1u);
    // Between one entry and all sixty files plus "." and "..", depending on how many were read
    // before the deletion.
    EXPECT_LE(seen, created.size() + 2);
    EXPECT_TRUE(records().empty());

    // A file root that is gone by the time the walk begins.
    makeFile(tree_ + L"\\late.bin");
    // Created and then deleted, so the root names a file that no longer exists: one invalid entry
    // and one log record.
    DeleteFileW((tree_ + L"\\late.bin").c_str());
    const std::vector<DirEntry> entries = walkAll(tree_ + L"\\late.bin");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].valid);
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(DirWalkerTest, PathsAroundTheClassicLengthLimit)
{
    // A directory whose path leaves room for names that end just below, at
    // and past 260 characters.
    std::wstring directory = tree_;
    while (directory.size() < 240) {
        // Each level adds a separator and up to 40 'd's, capped so the path never passes 246
        // characters. For example, from 210 characters it adds 1 + 35 to reach 246.
        directory += L"\\" + std::wstring(std::min<std::size_t>(40, 245 - directory.size()), L'd');
        makeDirectory(directory);
    }
    // A failed makeDirectory only ends that helper, so the deepest level is checked here.
    ASSERT_NE(GetFileAttributesW(directory.c_str()), INVALID_FILE_ATTRIBUTES);

    std::set<std::wstring> expected;
    // File paths of exactly 258, 259, 260, 261 and 300 characters. With the directory at 246, the
    // 300-character path's name is 53 'f's.
    for (const std::size_t total : {258u, 259u, 260u, 261u, 300u}) {
        const std::wstring path = directory + L"\\" + std::wstring(total - directory.size() - 1, L'f');
        ASSERT_EQ(path.size(), total);
        makeFile(path);
        expected.insert(path);
    }
    std::set<std::wstring> files;
    for (const DirEntry& entry : walkAll(directory)) {
        EXPECT_TRUE(entry.valid);
        if (!entry.isDirectory)
            files.insert(entry.path);
    }
    EXPECT_EQ(files, expected);
}

TEST_F(DirWalkerTest, FailedLogWritesStillCloseTheSearches)
{
    makeFile(tree_ + L"\\a.txt");
    // With the log closed, every log write the walker makes throws LoggerException.
    theLog.close();
    DirWalker missing;
    ASSERT_EQ(missing.setRoot(tree_ + L"\\missing"), 0);
    // Reading the entry of a search that cannot start writes the consistency line, so the read
    // throws.
    EXPECT_THROW(
        {
            auto it = missing.begin();
            const DirEntry entry = *it; // the consistency line cannot be written
        },
        LoggerException);

    DirWalker walker;
    ASSERT_EQ(walker.setRoot(tree_), 0);
    // Leaving early would log a cleanup line. The throw from that failed write must not escape the
    // iterator's destruction, and the search is still closed.
    EXPECT_NO_THROW({
        auto it = walker.begin();
        ASSERT_NE(it, walker.end());
    }); // left early: the cleanup line cannot be written, the search is closed
}

} // namespace
