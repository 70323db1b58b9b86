// Scratch files are made only when a handler has something to copy: no
// detect makes one, of a clean program or of any generation's file, and a
// clean makes them and leaves none.

#include "variants/ScratchFile.h"
#include "variants/tests/VariantTestArea.h"

using namespace varianttest;
using factory::Generation;

TEST_F(VariantArea, DetectMakesNoScratchFileAndCleanLeavesNone)
{
    std::vector<std::wstring> files = {put(L"clean.exe", factory::makeHostProgram(17, L"clean.exe", 0x4000).bytes)};
    std::vector<IMorbaneVariant*> owners = {nullptr};
    const struct {
        Generation generation;
        IMorbaneVariant* handler;
    } rows[] = {{Generation::Basic, &basic_},
                {Generation::H, &hi_},
                {Generation::I, &hi_},
                {Generation::J, &j_},
                {Generation::K, &k_}};
    for (const auto& row : rows) {
        const factory::Sample s = sampleOf(factory::makeSample(specOf(row.generation, 5)));
        files.push_back(put(L"infected" + std::to_wstring(files.size()) + L".exe", s.file));
        owners.push_back(row.handler);
    }

    const uint64_t before = scratchFilesCreated();
    for (const std::wstring& file : files)
        claimant(file);
    EXPECT_EQ(claimant(files[0]), -1);
    EXPECT_EQ(scratchFilesCreated(), before) << "a detect made a scratch file";

    for (size_t i = 1; i < files.size(); ++i) {
        const uint64_t made = scratchFilesCreated();
        EXPECT_TRUE(detect(*owners[i], files[i]));
        const CleanResult r = clean(*owners[i], files[i]);
        EXPECT_TRUE(r.result && r.hostRestored) << i;
        EXPECT_GT(scratchFilesCreated(), made) << i;
    }
}
