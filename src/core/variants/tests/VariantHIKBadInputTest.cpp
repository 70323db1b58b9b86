// Truncated and corrupted H, I and K samples: the handlers never crash,
// leave no scratch file, write at most a file directly beside the examined
// one, and only as a restored host they report: a clean that fails leaves
// nothing, and a host is never "restored" from a file cut before the host
// block's end, nor from one cut to no more than headers.

#include "variants/tests/VariantTestArea.h"

#include <filesystem>
#include <optional>

#include "report/Sha256.h"

#include "testsupport/SeededRandom.h"

using namespace varianttest;
using factory::Generation;

namespace {

class BadInputTest : public VariantArea, public ::testing::WithParamInterface<Generation> {
protected:
    IMorbaneVariant& handler() { return GetParam() == Generation::K ? static_cast<IMorbaneVariant&>(k_) : hi_; }

    struct Outcome {
        bool detected = false;
        CleanResult cleaned;
        // Whether a restored host was written and is exactly the sample's.
        bool wroteTheHost = false;
    };

    // Detects and cleans one damaged file, checks that nothing but the host
    // a successful clean reports appeared beside it (a plain file of the
    // reported size and SHA-256), and removes what appeared.
    Outcome examine(const std::vector<uint8_t>& bytes, const std::string& what, const factory::Sample& sample)
    {
        SCOPED_TRACE(what);
        Outcome outcome;
        const std::wstring file = put(L"damaged.exe", bytes);
        outcome.detected = detect(handler(), file);
        outcome.cleaned = clean(handler(), file);
        const std::optional<report::RestoredHostInfo> host = handler().restoredHost();
        const bool restored = outcome.cleaned.result && outcome.cleaned.hostRestored;
        EXPECT_EQ(host.has_value(), restored) << "a host is reported exactly when one is restored";
        // Names are compared as native paths: a damaged stored name need not
        // convert to a wide string.
        const std::filesystem::path examined = factory::pathOf(file);
        size_t appeared = 0;
        for (const auto& entry : std::filesystem::directory_iterator(examined.parent_path())) {
            EXPECT_TRUE(entry.is_regular_file()) << "unexpected entry";
            if (entry.path() == examined)
                continue;
            ++appeared;
            if (host && entry.path() == factory::pathOf(host->path)) {
                const std::vector<unsigned char> written = readBytes(entry.path());
                const std::vector<uint8_t> got(written.begin(), written.end());
                EXPECT_EQ(got.size(), host->size);
                EXPECT_EQ(report::toHex(report::sha256(got.data(), got.size())), host->sha256);
                outcome.wroteTheHost = got == sample.restoredBytes;
            } else {
                ADD_FAILURE() << "a file beside the examined one that no restored host names";
            }
            std::filesystem::remove(entry.path());
        }
        EXPECT_EQ(appeared, restored ? 1u : 0u);
        EXPECT_EQ(bytesOf(file), bytes) << "the examined file is left alone";
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path())) {
            const auto name = entry.path().filename().native();
            EXPECT_FALSE(name.size() >= 2 && name[0] == 'C' && name[1] == ':') << "a file in the working directory";
        }
        return outcome;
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
    const uint32_t hostEnd = s.facts.hostOffset + s.facts.hostBlockLength;
    ASSERT_GT(s.facts.hostOffset, entry);
    ASSERT_LE(hostEnd, size);
    for (uint32_t cut : cuts) {
        if (cut > size)
            continue;
        const Outcome o =
            examine(std::vector<uint8_t>(s.file.begin(), s.file.begin() + cut), "cut at " + std::to_string(cut), s);
        if (cut < entry) {
            // No more than headers: nothing of the threat to see.
            EXPECT_FALSE(o.detected) << "cut at " << cut;
            EXPECT_FALSE(o.cleaned.result) << "cut at " << cut;
            EXPECT_FALSE(o.cleaned.handled) << "cut at " << cut;
        }
        if (cut < hostEnd)
            EXPECT_FALSE(o.cleaned.hostRestored && o.cleaned.result) << "restored from a cut host block at " << cut;
        else if (o.cleaned.result && o.cleaned.hostRestored)
            EXPECT_TRUE(o.wroteTheHost) << "the whole host block is there: the host is the sample's, cut at " << cut;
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
        examine(bytes, "round " + std::to_string(round), s);
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, BadInputTest, ::testing::Values(Generation::H, Generation::I, Generation::K),
                         [](const ::testing::TestParamInfo<Generation>& info) {
                             return std::string(factory::generationName(info.param));
                         });
