// The walk over a fake tree: the order, what is never entered, what is said
// and how often, how far it reaches, the once-a-phase rule, the stop and a
// subfolder that cannot be opened; and the additional paths' loop.

#include "engine/FolderWalk.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "EngineFakes.h"
#include "engine/AdditionalPaths.h"
#include "log/Log.h"

namespace {

using engine::WalkReach;
using enginetest::fakeFile;
using enginetest::FakeFolder;
using enginetest::FakeNode;
using Kind = engine::ListedEntry::Kind;
using Open = engine::WalkedFolder::Open;

const std::wstring kLink = std::wstring(kLogWarning) + L"Skipping a link (reparse point), not followed: '";
const std::wstring kDeep = std::wstring(kLogWarning) + L"Folder nested too deep, not walked: '";

FakeNode folder(std::wstring name, std::vector<FakeNode> entries, std::optional<engine::FolderKey> key = std::nullopt)
{
    return {std::move(name), Kind::Folder, false, std::move(entries), Open::Opened, key};
}

FakeNode folderLink(std::wstring name)
{
    FakeNode node = folder(std::move(name), {fakeFile(L"beyond.exe")});
    node.isLink = true;
    return node;
}

// C:\r with a file, its own and its parent's entries, a subfolder with a
// subfolder, links of every kind and an entry that cannot be read.
FakeNode sampleTree()
{
    return folder(
        L"r",
        {
            fakeFile(L"a.exe"),
            folder(L".", {fakeFile(L"dot.exe")}),
            folder(L"..", {fakeFile(L"up.exe")}),
            folder(L"sub", {fakeFile(L"b.exe"), folderLink(L"inner"), folder(L"deeper", {fakeFile(L"c.exe")})},
                   engine::FolderKey{1, 2}),
            folderLink(L"jump"),
            fakeFile(L"flink.exe", true),
            {L"odd", Kind::Other, false, {}, Open::Opened, std::nullopt},
            {L"olink", Kind::Other, true, {}, Open::Opened, std::nullopt},
            fakeFile(L"z.exe"),
        },
        engine::FolderKey{1, 1});
}

struct Walker {
    bool walk(const FakeNode& root, WalkReach reach, const std::wstring& path = L"C:\\r")
    {
        return engine::walkFolders(std::make_unique<FakeFolder>(root, path, sink.lines, closed), reach, phase);
    }
    void newPhase()
    {
        walked.clear();
        notices.startPhase();
    }
    enginetest::FakeSink sink;
    engine::WalkNotices notices;
    std::set<engine::FolderKey> walked;
    std::function<bool()> stop;
    engine::WalkPhase phase{sink, notices, walked, [this] { return stop && stop(); }};
    std::vector<std::wstring> closed;
};

TEST(FolderWalk, DepthFirstNeverIntoItselfOrItsParentEachLinkSaidOnceARun)
{
    Walker w;
    const FakeNode tree = sampleTree();
    EXPECT_TRUE(w.walk(tree, WalkReach::Whole));
    const std::vector<std::wstring> expected = {
        L"file C:\\r\\a.exe",          L"file C:\\r\\sub\\b.exe",
        kLink + L"C:\\r\\sub\\inner'", L"file C:\\r\\sub\\deeper\\c.exe",
        kLink + L"C:\\r\\jump'",       kLink + L"C:\\r\\flink.exe'",
        kLink + L"C:\\r\\olink'",      L"file C:\\r\\z.exe",
    };
    EXPECT_EQ(w.sink.lines, expected);
    // The cleaning phase walks it again; the links are not said again.
    w.newPhase();
    w.sink.lines.clear();
    EXPECT_TRUE(w.walk(tree, WalkReach::Whole));
    const std::vector<std::wstring> again = {L"file C:\\r\\a.exe", L"file C:\\r\\sub\\b.exe",
                                             L"file C:\\r\\sub\\deeper\\c.exe", L"file C:\\r\\z.exe"};
    EXPECT_EQ(w.sink.lines, again);
}

TEST(FolderWalk, HowFarEachReachLists)
{
    struct Case {
        WalkReach reach;
        std::vector<std::wstring> lines;
    };
    // A profile walk lists the folders directly inside, and below them not
    // even a link is looked at.
    const Case cases[] = {
        {WalkReach::RootOnly,
         {L"file C:\\r\\a.exe", kLink + L"C:\\r\\flink.exe'", kLink + L"C:\\r\\olink'", L"file C:\\r\\z.exe"}},
        {WalkReach::OneLevel,
         {L"file C:\\r\\a.exe", L"file C:\\r\\sub\\b.exe", kLink + L"C:\\r\\jump'", kLink + L"C:\\r\\flink.exe'",
          kLink + L"C:\\r\\olink'", L"file C:\\r\\z.exe"}},
    };
    const FakeNode tree = sampleTree();
    for (const Case& c : cases) {
        Walker w;
        EXPECT_TRUE(w.walk(tree, c.reach));
        EXPECT_EQ(w.sink.lines, c.lines) << static_cast<int>(c.reach);
    }
}

TEST(FolderWalk, AFolderWalkedWholeIsWalkedOnceAPhase)
{
    Walker w;
    const FakeNode tree = sampleTree();
    const FakeNode& sub = tree.entries[3];
    // A profile walk does not count.
    EXPECT_TRUE(w.walk(sub, WalkReach::OneLevel, L"C:\\r\\sub"));
    EXPECT_TRUE(w.walk(sub, WalkReach::Whole, L"C:\\r\\sub"));
    w.sink.lines.clear();
    // Met again as the root, or inside another root: not walked.
    EXPECT_TRUE(w.walk(sub, WalkReach::Whole, L"C:\\r\\sub"));
    EXPECT_TRUE(w.sink.lines.empty());
    EXPECT_TRUE(w.walk(tree, WalkReach::Whole));
    const std::vector<std::wstring> rest = {L"file C:\\r\\a.exe", kLink + L"C:\\r\\jump'", kLink + L"C:\\r\\flink.exe'",
                                            kLink + L"C:\\r\\olink'", L"file C:\\r\\z.exe"};
    EXPECT_EQ(w.sink.lines, rest);
    w.sink.lines.clear();
    // A folder whose identity is unknown is walked whenever met.
    const FakeNode plain = folder(L"p", {fakeFile(L"p.exe")});
    EXPECT_TRUE(w.walk(plain, WalkReach::Whole, L"C:\\p"));
    EXPECT_TRUE(w.walk(plain, WalkReach::Whole, L"C:\\p"));
    EXPECT_EQ(w.sink.lines, std::vector<std::wstring>(2, L"file C:\\p\\p.exe"));
    // The next phase walks it all again.
    w.newPhase();
    w.sink.lines.clear();
    EXPECT_TRUE(w.walk(sub, WalkReach::Whole, L"C:\\r\\sub"));
    EXPECT_EQ(w.sink.lines.size(), 2u);
}

TEST(FolderWalk, TheStopEndsTheWalkAtOnceClosingInnermostFirst)
{
    Walker w;
    const FakeNode tree = sampleTree();
    int files = 0;
    w.stop = [&] {
        files = static_cast<int>(std::count_if(w.sink.lines.begin(), w.sink.lines.end(),
                                               [](const std::wstring& l) { return l.rfind(L"file ", 0) == 0; }));
        return files == 2;
    };
    EXPECT_TRUE(w.walk(tree, WalkReach::Whole));
    const std::vector<std::wstring> expected = {L"file C:\\r\\a.exe", L"file C:\\r\\sub\\b.exe"};
    EXPECT_EQ(w.sink.lines, expected);
    EXPECT_EQ(w.closed, (std::vector<std::wstring>{L"C:\\r\\sub", L"C:\\r"}));
    // Asked before the first entry too.
    w.sink.lines.clear();
    w.newPhase();
    w.stop = [] { return true; };
    EXPECT_TRUE(w.walk(tree, WalkReach::Whole));
    EXPECT_TRUE(w.sink.lines.empty());
}

TEST(FolderWalk, ASubfolderThatCannotBeOpened)
{
    struct Case {
        Open opens;
        bool result;
        std::vector<std::wstring> lines;
    };
    const Case cases[] = {
        // The program's own reason (another file system, gone since): left out.
        {Open::NotEntered, true, {L"file C:\\r\\a.exe", L"file C:\\r\\z.exe"}},
        // A link by the time it was opened.
        {Open::LinkRefused, true, {L"file C:\\r\\a.exe", kLink + L"C:\\r\\s'", L"file C:\\r\\z.exe"}},
        // It could not be set up: the walk fails there.
        {Open::Failed, false, {L"file C:\\r\\a.exe"}},
    };
    for (const Case& c : cases) {
        FakeNode sub = folder(L"s", {fakeFile(L"in.exe")});
        sub.opens = c.opens;
        const FakeNode tree = folder(L"r", {fakeFile(L"a.exe"), sub, fakeFile(L"z.exe")});
        Walker w;
        EXPECT_EQ(w.walk(tree, WalkReach::Whole), c.result) << static_cast<int>(c.opens);
        EXPECT_EQ(w.sink.lines, c.lines) << static_cast<int>(c.opens);
    }
}

TEST(FolderWalk, TheDepthBoundSaidOnceAPhase)
{
    // Two chains below the root; each folder at depth d lists the next.
    const auto chain = [](const std::wstring& name, unsigned folders) {
        FakeNode node = folder(name, {fakeFile(L"end.exe")});
        for (unsigned i = 1; i < folders; ++i) {
            std::vector<FakeNode> inside;
            inside.push_back(std::move(node));
            node = folder(name, std::move(inside));
        }
        return node;
    };
    const FakeNode tree = folder(L"r", {chain(L"d", engine::kMaxWalkDepth + 1), chain(L"e", engine::kMaxWalkDepth + 1),
                                        chain(L"f", engine::kMaxWalkDepth)});
    Walker w;
    for (int phase = 0; phase < 2; ++phase) {
        w.newPhase();
        w.sink.lines.clear();
        EXPECT_TRUE(w.walk(tree, WalkReach::Whole));
        ASSERT_EQ(w.sink.lines.size(), 2u);
        std::wstring deepest = L"C:\\r";
        for (unsigned i = 0; i <= engine::kMaxWalkDepth; ++i)
            deepest += L"\\d";
        EXPECT_EQ(w.sink.lines[0], kDeep + deepest + L"'");
        // The last folder the bound allows is walked.
        EXPECT_EQ(w.sink.lines[1].rfind(L"file C:\\r\\f\\", 0), 0u);
    }
}

TEST(AdditionalPaths, EveryPathInOrderDuplicatesIncludedEachFailureCounted)
{
    // A and B are folders; "bad" cannot be walked.
    const FakeNode a = folder(L"A", {fakeFile(L"a.exe")}, engine::FolderKey{1, 10});
    const FakeNode b = folder(L"B", {fakeFile(L"b.exe")}, engine::FolderKey{1, 11});
    const std::vector<std::wstring> paths = {L"C:\\A", L"C:\\B", L"C:\\A", L"bad", L"bad"};
    Walker w;
    std::vector<std::size_t> started;
    const auto walk = [&](std::size_t i) {
        const std::wstring& path = paths[i];
        if (path == L"bad")
            return false;
        return w.walk(path == L"C:\\A" ? a : b, WalkReach::Whole, path);
    };
    const unsigned failures = engine::walkAdditionalPaths(
        {paths, walk, [&](std::size_t i) { started.push_back(i); }, {}}, engine::PathsPhase::Cleaning, w.sink);
    EXPECT_EQ(failures, 2u);
    EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    const std::wstring checking = std::wstring(kLogInfo) + L"Checking path: '";
    const std::wstring failed = std::wstring(kLogError) + L"Scanning one of the previously gathered paths has failed.";
    // The repeated folder is said and its walk skips it.
    const std::vector<std::wstring> expected = {
        checking + L"C:\\A'",
        L"file C:\\A\\a.exe",
        checking + L"C:\\B'",
        L"file C:\\B\\b.exe",
        checking + L"C:\\A'",
        checking + L"bad'",
        failed,
        checking + L"bad'",
        failed,
    };
    EXPECT_EQ(w.sink.lines, expected);
}

TEST(AdditionalPaths, DetectionSaysEachPathAndStopsAtTheFirstFind)
{
    const std::vector<std::wstring> paths = {L"bad", L"C:\\A", L"C:\\B"};
    enginetest::FakeSink sink;
    std::vector<std::size_t> walked;
    bool found = false;
    const auto walk = [&](std::size_t i) {
        walked.push_back(i);
        found = i == 1;
        return i != 0;
    };
    const unsigned failures =
        engine::walkAdditionalPaths({paths, walk, {}, [&] { return found; }}, engine::PathsPhase::Detection, sink);
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(walked, (std::vector<std::size_t>{0, 1}));
    const std::wstring info = std::wstring(kLogInfo);
    const std::vector<std::wstring> expected = {
        L"shown " + info + L"Scanning of: 'bad'",
        L"shown " + std::wstring(kLogWarning) + L"Scanning of provided path has failed: 'bad'",
        L"shown " + info + L"Scanning of: 'C:\\A'",
        L"shown " + info + L"Scanning of: 'C:\\B'",
        L"shown " + info + L"Infected files have been found.",
    };
    EXPECT_EQ(sink.lines, expected);
}

} // namespace
