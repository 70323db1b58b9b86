// The host written all or nothing into the folder given to the handler: a
// write that fails part-way leaves nothing behind, and the host lands in
// that folder even when its path names another one by then.

#include "variants/tests/BasicTestArea.h"

#include <filesystem>

#include "os/FolderFiles.h"
#include "testsupport/UnderWine.h"
#include "variants/HostFile.h"

using namespace basictest;
using factory::OuterKeyMode;

namespace {

// The folder at path; the write numbered failAt (from 1) fails.
class FailingTarget : public FolderTarget {
public:
    FailingTarget(const std::wstring& path, int failAt) : FolderTarget(path), failAt_(failAt) { }
    bool write(fileio::FileHandle file, const uint8_t* data, uint32_t size) override
    {
        return ++writes != failAt_ && FolderTarget::write(file, data, size);
    }
    int writes = 0;

private:
    int failAt_;
};

TEST_F(BasicArea, AFailedWriteLeavesNoPartOfTheHost)
{
    factory::SampleSpec recipe = basicSpec(95, 3, OuterKeyMode::Random, L"big.exe");
    // 64 KiB pieces: three writes.
    recipe.host = factory::makeHostProgram(95, L"big.exe", 0x28000);
    const factory::Sample s = makeBasic(recipe);
    const std::wstring infected = put(L"x.exe", s.file);
    for (int failAt : {1, 2, 3}) {
        FailingTarget target(sampleFile(L""), failAt);
        handler_.setRestoreTarget(&target);
        const CleanResult r = clean(infected);
        handler_.setRestoreTarget(nullptr);
        EXPECT_FALSE(r.result) << failAt;
        EXPECT_TRUE(r.handled) << failAt;
        EXPECT_TRUE(r.hostRestored) << failAt;
        EXPECT_EQ(target.writes, failAt);
        EXPECT_EQ(sampleEntries(), std::vector<std::wstring>{L"x.exe"}) << failAt;
    }
    FailingTarget target(sampleFile(L""), 0);
    handler_.setRestoreTarget(&target);
    EXPECT_TRUE(clean(infected).result);
    handler_.setRestoreTarget(nullptr);
    EXPECT_EQ(target.writes, 3);
    EXPECT_EQ(bytesOf(sampleFile(L"big.exe")), s.restoredBytes);
    EXPECT_EQ(sampleEntries(), (std::vector<std::wstring>{L"big.exe", L"x.exe"}));
}

// The folder held by the caller is renamed away and another put in its
// place: the host goes into the held one.
TEST_F(BasicArea, TheHostGoesIntoTheHeldFolder)
{
    const factory::Sample s = makeBasic(basicSpec(96, 5, OuterKeyMode::On, L"held.exe"));
    const std::wstring infected = put(L"x.exe", s.file);
    const std::filesystem::path held = factory::pathOf(sampleFile(L"held"));
    std::filesystem::create_directory(held);
    FolderTarget target(held.wstring());
    ASSERT_TRUE(target.folder());
    const std::filesystem::path away = factory::pathOf(sampleFile(L"away"));
    std::filesystem::rename(held, away);
    std::filesystem::create_directory(held);

    // Wine renames through a handle by the path the file had when it was
    // opened, which no longer leads to the held folder.
    if (underWine())
        GTEST_SKIP() << "Wine does not rename within a folder that has moved";
    handler_.setRestoreTarget(&target);
    EXPECT_TRUE(clean(infected).result);
    handler_.setRestoreTarget(nullptr);
    EXPECT_EQ(bytesOf((away / "held.exe").wstring()), s.restoredBytes);
    EXPECT_TRUE(std::filesystem::is_empty(held));
}

} // namespace
