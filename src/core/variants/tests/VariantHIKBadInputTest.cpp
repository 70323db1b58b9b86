// Truncated and corrupted H, I and K samples: the handlers never crash,
// leave no scratch file, and write at most a file directly beside the
// examined one.

#include "variants/tests/VariantTestArea.h"

#include <filesystem>

#include "testsupport/SeededRandom.h"

using namespace varianttest;
using factory::Generation;

namespace {

class BadInputTest : public VariantArea, public ::testing::WithParamInterface<Generation> {
protected:
    IMorbaneVariant& handler() { return GetParam() == Generation::K ? static_cast<IMorbaneVariant&>(k_) : hi_; }

    // Detects and cleans one damaged file, then checks that nothing but
    // plain files beside it appeared, and removes them.
    void examine(const std::vector<uint8_t>& bytes, const std::string& what)
    {
        SCOPED_TRACE(what);
        const std::wstring file = put(L"damaged.exe", bytes);
        detect(handler(), file);
        clean(handler(), file);
        // Names are compared as native paths: a damaged stored name need not
        // convert to a wide string.
        const std::filesystem::path examined = factory::pathOf(file);
        for (const auto& entry : std::filesystem::directory_iterator(examined.parent_path())) {
            EXPECT_TRUE(entry.is_regular_file()) << "unexpected entry";
            if (entry.path() != examined)
                std::filesystem::remove(entry.path());
        }
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path())) {
            const auto name = entry.path().filename().native();
            EXPECT_FALSE(name.size() >= 2 && name[0] == 'C' && name[1] == ':') << "a file in the working directory";
        }
    }
};

} // namespace

TEST_P(BadInputTest, TruncatedFilesAreSafe)
{
    const factory::Sample s = sampleOf(factory::makeSample(specOf(GetParam(), 7)));
    const uint32_t entry = entryOffsetOf(s.file);
    const uint32_t size = static_cast<uint32_t>(s.file.size());
    const uint32_t cuts[] = {0,
                             1,
                             0x40,
                             0x200,
                             0x3FF,
                             entry,
                             entry + 5,
                             entry + 47,
                             entry + 0x200,
                             s.facts.codeOffset,
                             s.facts.codeOffset + 0x400,
                             s.facts.hostOffset + 16,
                             size / 2,
                             size - 0x1000,
                             size - 1};
    for (uint32_t cut : cuts) {
        if (cut > size)
            continue;
        examine(std::vector<uint8_t>(s.file.begin(), s.file.begin() + cut), "cut at " + std::to_string(cut));
    }
}

TEST_P(BadInputTest, CorruptedFilesAreSafe)
{
    const factory::Sample s = sampleOf(factory::makeSample(specOf(GetParam(), 8)));
    const uint32_t entry = entryOffsetOf(s.file);
    // Regions worth damaging: headers, entry code and stub, the encrypted
    // region or record area, the host block, anywhere.
    const uint32_t starts[] = {0, entry, s.facts.codeOffset - s.facts.stubLength, s.facts.hostOffset, 0};
    const uint32_t lengths[] = {0x400, 0x3000, s.facts.copyLength, s.facts.hostBlockLength,
                                static_cast<uint32_t>(s.file.size())};
    factory::SeededRandom r(0xBAD0 + static_cast<uint64_t>(GetParam()));
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> bytes = s.file;
        const uint32_t area = r.below(5);
        const uint32_t flips = r.between(1, 16);
        for (uint32_t f = 0; f < flips; ++f) {
            const uint32_t at = starts[area] + r.below(lengths[area]);
            if (at < bytes.size())
                bytes[at] = static_cast<uint8_t>(r.next32());
        }
        examine(bytes, "round " + std::to_string(round));
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, BadInputTest, ::testing::Values(Generation::H, Generation::I, Generation::K),
                         [](const ::testing::TestParamInfo<Generation>& info) {
                             return std::string(factory::generationName(info.param));
                         });
