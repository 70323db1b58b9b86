// The handlers judge and clean the file the caller holds: after the folder
// was swapped or the file replaced under its name, every handler still reads
// the held file's bytes and writes the host into the held folder; and the
// verdicts through a held view are those by path, over the factory's
// samples and the real-file corpus.

#include "variants/tests/VariantTestArea.h"

#include <cstdlib>
#include <filesystem>

#include "os/FileIo.h"
#include "pe/tests/PeCorpus.h"
#include "streams/FileView.h"
#include "testsupport/Narrow.h"
#include "testsupport/UnderWine.h"
#include "variants/HostFile.h"

using namespace varianttest;
using factory::Generation;

namespace {

struct GenerationRow {
    Generation generation;
    size_t handler; // position in the cleaner's order
};
constexpr GenerationRow kGenerations[] = {
    {Generation::Basic, 0}, {Generation::H, 1}, {Generation::I, 1}, {Generation::J, 2}, {Generation::K, 3},
};

std::wstring inFolder(const std::wstring& folder, const std::wstring& name)
{
    return folder + wchar_t(std::filesystem::path::preferred_separator) + name;
}

} // namespace

TEST_F(VariantArea, AfterASwapEveryHandlerReadsTheHeldFileAndWritesIntoTheHeldFolder)
{
    enum class Swap { File, Folder };
    const std::pair<Swap, const char*> swaps[] = {{Swap::File, "file replaced under its name"},
                                                  {Swap::Folder, "folder renamed away, another in its place"}};
    int round = 0;
    for (const auto& [swap, what] : swaps) {
        for (const GenerationRow& row : kGenerations) {
            SCOPED_TRACE(std::string(what) + ", " + factory::generationName(row.generation));
            const factory::Sample s = sampleOf(factory::makeSampleTryingSeeds(specOf(row.generation, 40 + round)));
            const std::wstring folder = sampleFile(L"sub" + std::to_wstring(++round));
            const std::wstring away = folder + L"-away";
            std::filesystem::create_directories(factory::pathOf(folder));
            const std::wstring path = inFolder(folder, L"inf.exe");
            ASSERT_TRUE(factory::writeBytes(factory::pathOf(path), s.file));

            // The look: the file and its folder held.
            std::unique_ptr<streams::FileView> view = streams::FileView::open(path.c_str());
            ASSERT_TRUE(view);
            FolderTarget target(folder);
            ASSERT_TRUE(target.folder());

            // A clean program takes the name.
            const std::vector<uint8_t> decoy = factory::makeHostProgram(round, L"decoy.exe", 0x1800).bytes;
            // Moved away, not replaced: Wine will not replace a file that
            // is open.
            if (swap == Swap::File) {
                std::filesystem::create_directories(factory::pathOf(away));
                ASSERT_TRUE(fileio::renameFile(path.c_str(), inFolder(away, L"inf.exe").c_str(), false));
            } else {
                ASSERT_TRUE(fileio::renameFile(folder.c_str(), away.c_str(), false));
                std::filesystem::create_directories(factory::pathOf(folder));
            }
            ASSERT_TRUE(factory::writeBytes(factory::pathOf(path), decoy));
            ASSERT_EQ(claimant(path), -1) << "the name now names a file no handler claims";

            ASSERT_EQ(firstDetecting(cleanerOrder_, *view, path), row.handler);
            IMorbaneVariant& handler = *cleanerOrder_[row.handler];
            handler.setRestoreTarget(&target);
            CleanResult c;
            {
                const HeldFileLoan loan(handler, view.get());
                c = clean(handler, path);
            }
            handler.setRestoreTarget(nullptr);
            // The held bytes carry a host (the decoy has none).
            EXPECT_TRUE(c.handled);
            EXPECT_TRUE(c.hostRestored);

            // The host is in the held folder, and nowhere else. Wine renames
            // through a handle by the path the folder had when it was opened,
            // so there it cannot land in a folder that has moved.
            const std::wstring heldFolder = swap == Swap::Folder ? away : folder;
            const std::wstring otherFolder = swap == Swap::Folder ? folder : away;
            if (swap == Swap::File || !underWine()) {
                EXPECT_TRUE(c.result);
                EXPECT_EQ(bytesOf(inFolder(heldFolder, s.restoredName)), s.restoredBytes);
            }
            EXPECT_FALSE(std::filesystem::exists(factory::pathOf(inFolder(otherFolder, s.restoredName))));
            EXPECT_EQ(bytesOf(path), decoy);
            EXPECT_EQ(bytesOf(inFolder(away, L"inf.exe")), s.file);
        }
    }
}

TEST_F(VariantArea, VerdictsThroughAHeldViewAreThoseByPath)
{
    std::vector<std::wstring> files;
    int n = 0;
    for (const GenerationRow& row : kGenerations) {
        for (uint32_t layout = 1; layout <= factory::layoutCount(row.generation); ++layout) {
            for (bool alone : {false, true}) {
                factory::SampleSpec recipe = specOf(row.generation, 11 + layout);
                recipe.layout = layout;
                recipe.malwareOnly = alone;
                const factory::Sample s = sampleOf(factory::makeSampleTryingSeeds(recipe));
                files.push_back(put(L"v" + std::to_wstring(n++) + L".exe", s.file));
            }
        }
    }
    const size_t samples = files.size();
    const auto corpus = petest::corpusFiles();
    if (corpus.empty() && std::getenv("CI"))
        ADD_FAILURE() << petest::kCorpusMissing;
    for (const auto& p : corpus)
        files.push_back(p.wstring());

    size_t detected = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const size_t byPath = firstDetecting(cleanerOrder_, files[i]);
        std::unique_ptr<streams::FileView> view = streams::FileView::open(files[i].c_str());
        ASSERT_TRUE(view) << testsupport::narrow(files[i]);
        // Each handler by itself, as well as in the cleaner's order.
        for (size_t h = 0; h < cleanerOrder_.size(); ++h) {
            const bool alone = cleanerOrder_[h]->detect(files[i]);
            const HeldFileLoan loan(*cleanerOrder_[h], view.get());
            EXPECT_EQ(cleanerOrder_[h]->detect(files[i]), alone) << testsupport::narrow(files[i]) << " handler " << h;
        }
        EXPECT_EQ(firstDetecting(cleanerOrder_, *view, files[i]), byPath) << testsupport::narrow(files[i]);
        detected += byPath != kNoVariantHandler;
        if (i < samples)
            EXPECT_NE(byPath, kNoVariantHandler) << testsupport::narrow(files[i]);
    }
    EXPECT_EQ(detected, samples) << "a corpus file was claimed";
    EXPECT_TRUE(scratchEntries().empty());
}
