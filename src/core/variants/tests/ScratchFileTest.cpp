// The handlers' scratch files are always new files: a file that already
// bears the drawn name is neither truncated nor deleted.

#include "variants/tests/BasicTestArea.h"

#include "os/TempFiles.h"
#include "os/FileIo.h"
#include "variants/ScratchFile.h"

using namespace basictest;

namespace {

std::wstring scratchName(uint64_t counter)
{
    return tempFileName(L"", counter).substr(1);
}

} // namespace

TEST_F(BasicArea, ATakenScratchNameIsLeftAloneAndAnotherDrawn)
{
    // The first three names drawn are taken by files of someone else's.
    const std::vector<uint8_t> theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    const std::wstring scratchDir = wideOf(std::filesystem::path(tempDirectory()));
    std::vector<std::wstring> taken;
    for (uint64_t n = 1; n <= 3; ++n) {
        taken.push_back(scratchDir + scratchName(n));
        ASSERT_TRUE(factory::writeBytes(factory::pathOf(taken.back()), theirs));
    }
    uint64_t next = 1;
    const auto counter = [&next] { return next++; };

    uint8_t window[MorbaneVariantBasic::kWindowSize];
    std::wstring path;
    {
        const std::unique_ptr<streams::BufferedFile> stream =
            createScratchFile(streams::BufferSpec{window, sizeof window}, path, counter);
        ASSERT_TRUE(stream);
        EXPECT_EQ(path, scratchDir + scratchName(4));
        const uint8_t bytes[] = {1, 2, 3};
        EXPECT_EQ(stream->writeAt(bytes, sizeof bytes, 0), 3);
    }
    EXPECT_TRUE(fileio::deleteFile(path.c_str()));
    for (const std::wstring& other : taken)
        EXPECT_EQ(bytesOf(other), theirs);
    EXPECT_EQ(scratchEntries().size(), taken.size());
}
