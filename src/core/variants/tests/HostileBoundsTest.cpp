// Files whose stored sizes and counts are the attacker's: a host larger than
// the program can hold is a failed restore, and import counting stops at
// what the emulator can use.

#include "variants/tests/BasicTestArea.h"

#include <numeric>

#include "emu/MicroEmulator.h"
#include "pe/PeImage.h"
#include "streams/GenericMemoryStream.h"
#include "testsupport/CraftedFiles.h"

using namespace basictest;

namespace {

// A record that claims more than 2 GiB: refused with an ERROR line before
// anything is read or written; the file counts as recognised (handled) with
// a host that could not be restored. The file is extended with a hole, so
// the claim passes the record's bounds check.
TEST_F(BasicArea, AHostLargerThanTheProgramCanHoldIsAFailedRestore)
{
    for (const uint32_t hostSize : {0x80000000u, 0xF0000000u}) {
        const factory::ClaimedHostSample claimed = factory::claimedHostSample(61, hostSize);
        ASSERT_TRUE(claimed.sample.hasHost);
        const std::wstring path = sampleFile(L"huge.exe");
        ASSERT_TRUE(factory::writeExtended(factory::pathOf(path), claimed.sample.file, claimed.fileLength));
        const std::vector<std::wstring> before = sampleEntries();

        EXPECT_TRUE(detect(path)) << hostSize;
        const CleanResult r = clean(path);
        EXPECT_FALSE(r.result) << hostSize;
        EXPECT_TRUE(r.handled) << hostSize;
        EXPECT_TRUE(r.hostRestored) << hostSize;
        const uint64_t block = uint64_t(claimed.sample.facts.nameLength) + hostSize + 12;
        EXPECT_TRUE(logged(L"ERROR: Host program too large to restore: '" + path + L"' (" + std::to_wstring(block) +
                           L" bytes)"))
            << hostSize;
        EXPECT_EQ(sampleEntries(), before) << "nothing is written";
        removeSample(L"huge.exe");
    }
}

struct Counted {
    size_t descriptors = 0;
    uint64_t names = 0;
};

Counted countImports(const std::vector<uint8_t>& file)
{
    std::vector<uint8_t> copy = file;
    streams::MemoryStream stream(copy.data(), uint32_t(copy.size()));
    PeImage image(&stream);
    EXPECT_EQ(image.error(), 0);
    EXPECT_TRUE(image.buildImports());
    EXPECT_EQ(image.error(), 0);
    Counted c;
    c.descriptors = image.imports().size();
    for (const ImportEntry& e : image.imports())
        c.names += e.thunkCount;
    return c;
}

// Descriptors that share one long thunk list: the names are counted over
// all descriptors and only up to one more than the emulator maps (so that
// it still sees an image with too many).
TEST(ImportCounting, StopsAtWhatTheEmulatorCanUse)
{
    constexpr uint32_t kCap = PeImage::kMaxCountedImportNames;
    static_assert(kCap == MicroEmulator::kMaxImports + 1, "one more than the emulator's import map holds");
    const struct {
        uint32_t descriptors, thunks;
        size_t listed;
        uint64_t names;
    } cases[] = {
        {3, 100, 3, 300},      {1, kCap - 1, 1, kCap - 1}, {2, kCap, 1, kCap}, {50, 10000, 1, kCap},
        {5000, 1, kCap, kCap}, {20000, 300000, 1, kCap},   {2000, 0, 2000, 0},
    };
    for (const auto& c : cases) {
        const Counted got = countImports(factory::sharedThunkListImage(c.descriptors, c.thunks));
        EXPECT_EQ(got.descriptors, c.listed) << c.descriptors << " x " << c.thunks;
        EXPECT_EQ(got.names, c.names) << c.descriptors << " x " << c.thunks;
    }
}

// What the count is for: the emulator attaches an image whose names fit its
// import map and leaves one with a single name more unattached.
TEST(ImportCounting, TheEmulatorAttachesWhatItsImportMapHoldsAndNoMore)
{
    constexpr uint32_t kMap = MicroEmulator::kMaxImports;
    for (const uint32_t names : {1u, kMap - 1, kMap, kMap + 1, 3 * kMap}) {
        std::vector<uint8_t> file = factory::sharedThunkListImage(1, names);
        streams::MemoryStream stream(file.data(), uint32_t(file.size()));
        PeImage image(&stream);
        MicroEmulator emulator;
        ASSERT_TRUE(emulator.AttachImage(&stream, &image)) << names;
        EXPECT_EQ(emulator.attachedImage != nullptr, names <= kMap) << names << " names";
    }
}

} // namespace
