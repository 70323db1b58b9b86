// Links in the walked tree, paths past 260 characters and "/" separators:
// the walk never follows a link below a scan root (it follows the root
// itself), and reaches, judges and cleans files at any path length.

#include "cleaner/tests/CleanerArea_win.h"
#include "paths/PathText.h"
#include "platform/tests/DirectoryLink_win.h"

namespace {

using namespace cleanertest;

const std::wstring kSkipped = L"WARNING: Skipping a link (reparse point), not followed: '";

class WalkLinks : public CleanerArea {
protected:
    // The names and contents of a directory's files.
    std::vector<std::pair<std::wstring, std::vector<uint8_t>>> snapshotOf(const std::wstring& directory)
    {
        std::vector<std::pair<std::wstring, std::vector<uint8_t>>> files;
        for (const std::wstring& name : namesMatching(directory, L"[^.].*"))
            files.push_back({name, bytesOf(directory + L"\\" + name)});
        return files;
    }
    // No file was processed through the link.
    void expectNothingProcessedBelow(const std::wstring& link)
    {
        for (const std::wstring& record : recordsStartingWith(L"INFO: Processing file: '" + link + L"\\"))
            ADD_FAILURE() << narrow(record);
    }
};

TEST_F(WalkLinks, LinksBelowTheRootAreSkippedOnceTheRootIsFollowed)
{
    struct Layout {
        std::wstring scanRoot;
        std::wstring infected; // as the walk reaches it
        std::wstring link;
        std::wstring outside; // a folder that must not change, or empty
    };
    struct Case {
        const char* name;
        std::function<Layout()> build;
    };
    const factory::Sample sample = basicSample(61, L"victim.exe");
    std::vector<std::unique_ptr<linktest::DirectoryLink>> links;
    const auto makeLink = [&links](const std::wstring& link, const std::wstring& target) {
        links.push_back(std::make_unique<linktest::DirectoryLink>(link, target));
        EXPECT_TRUE(links.back()->made()) << narrow(link);
    };
    // Each case in a folder of its own.
    const Case cases[] = {
        {"a link to its parent",
         [&] {
             const std::wstring tree = folder(L"parent");
             folder(L"parent\\sub");
             const std::wstring link = tree + L"\\sub\\up";
             makeLink(link, tree);
             return Layout{tree, put(tree + L"\\a.exe", sample.file), link, L""};
         }},
        {"a link out of the tree to an infected file",
         [&] {
             const std::wstring tree = folder(L"tree");
             const std::wstring outside = folder(L"outside");
             put(outside + L"\\o.exe", sample.file);
             const std::wstring link = tree + L"\\out";
             makeLink(link, outside);
             return Layout{tree, put(tree + L"\\b.exe", sample.file), link, outside};
         }},
        {"a scan root that is a link, with a link back above it",
         [&] {
             const std::wstring real = folder(L"real");
             put(real + L"\\c.exe", sample.file);
             const std::wstring root = root_.file(L"rootlink");
             makeLink(root, real);
             makeLink(real + L"\\back", root_.path().wstring());
             return Layout{root, root + L"\\c.exe", root + L"\\back", L""};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Layout layout = c.build();
        const auto before = layout.outside.empty() ? decltype(snapshotOf(L"")){} : snapshotOf(layout.outside);

        TestCleaner cleaner;
        ASSERT_TRUE(cleaner.parseArguments({layout.scanRoot}));
        EXPECT_EQ(runClean(cleaner), MorbaneCleaner::kCleanedRestartAdvisable);

        EXPECT_EQ(countOf(kSkipped + layout.link + L"'"), 1);
        EXPECT_TRUE(logged(L"INFO: File cleaned: '" + layout.infected + L"'"));
        EXPECT_FALSE(exists(layout.infected));
        EXPECT_EQ(bytesOf(directoryOf(layout.infected) + sample.restoredName), sample.restoredBytes);
        expectNothingProcessedBelow(layout.link);
        if (!layout.outside.empty()) {
            EXPECT_EQ(snapshotOf(layout.outside), before);
        }
    }
}

// A folder that a removed entry named is no scan root: when it is a link,
// it is skipped like any other, and nothing it leads to is touched.
TEST_F(WalkLinks, AFolderNamedByARemovedEntryIsNotFollowedWhenItIsALink)
{
    const factory::Sample sample = basicSample(63, L"victim.exe");
    const std::wstring outside = folder(L"outside");
    const std::wstring infected = put(outside + L"\\o.exe", sample.file);
    const std::wstring link = root_.file(L"marked");
    const linktest::DirectoryLink made(link, outside);
    ASSERT_TRUE(made.made());

    TestCleaner cleaner;
    cleaner.additionalPaths = {link + L"\\"};
    cleaner.detectionPhase = false;
    ASSERT_TRUE(cleaner.buildPredefinedPaths());
    int depth = 0;
    EXPECT_TRUE(cleaner.walkPath(link + L"\\", true, depth, false));
    EXPECT_EQ(countOf(kSkipped + link + L"'"), 1);
    EXPECT_EQ(bytesOf(infected), sample.file);
    EXPECT_EQ(namesMatching(outside, L"[^.].*"), std::vector<std::wstring>{L"o.exe"});
}

// A sample 300 characters deep in the tree, also given on the command line
// with "/" separators: walked, judged and cleaned like any other.
TEST_F(WalkLinks, LongAndSlashPathsAreCleaned)
{
    const factory::Sample sample = basicSample(62, L"victim.exe");
    std::wstring deep = folder(L"tree");
    while (deep.size() < 240) {
        deep += L"\\" + std::wstring(30, L'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << narrow(deep);
    }
    const std::wstring infected = deep + L"\\" + std::wstring(300 - deep.size() - 5, L'v') + L".exe";
    ASSERT_EQ(infected.size(), 300u);
    put(L"\\\\?\\" + infected, sample.file);

    const std::wstring slashed = folder(L"slashed");
    const std::wstring given = put(slashed + L"\\s.exe", sample.file);
    std::wstring withSlashes = given;
    std::replace(withSlashes.begin(), withSlashes.end(), L'\\', L'/');

    TestCleaner cleaner;
    ASSERT_TRUE(cleaner.parseArguments({withSlashes}));
    EXPECT_TRUE(logged(L"INFO: User-specified path will be scanned: '" + given));
    cleaner.additionalPaths.push_back(root_.file(L"tree"));
    EXPECT_EQ(runClean(cleaner), MorbaneCleaner::kCleanedRestartAdvisable);

    for (const std::wstring& path : {infected, given}) {
        SCOPED_TRACE(narrow(path));
        EXPECT_TRUE(logged(L"INFO: File cleaned: '" + path + L"'"));
        EXPECT_FALSE(exists(L"\\\\?\\" + path));
        const std::wstring directory = path.substr(0, path.rfind(L'\\'));
        EXPECT_EQ(namesMatching(L"\\\\?\\" + directory, L".*\\.virus").size(), 1u);
        EXPECT_EQ(bytesOf(L"\\\\?\\" + directoryOf(path) + sample.restoredName), sample.restoredBytes);
    }
}

} // namespace
