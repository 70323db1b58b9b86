// The basic handler over the factory's samples: every layout, with and
// without the outer key, is detected and cleaned, and the host comes back
// byte for byte under its stored name beside the infected file.

#include "variants/tests/BasicTestArea.h"

#include "report/Sha256.h"
#include "variants/BasicLayouts.h"

using namespace basictest;
using factory::OuterKeyMode;

namespace {

// One parameter of the layout test: a layout number and whether the sample uses the outer key.
struct LayoutCase {
    uint32_t layout;
    OuterKeyMode outer;
};

std::vector<LayoutCase> layoutCases()
{
    std::vector<LayoutCase> cases;
    // Each layout from 1 to kBasicLayoutCount gets two cases, outer key Off and then On.
    for (uint32_t layout = 1; layout <= kBasicLayoutCount; ++layout)
        for (OuterKeyMode outer : {OuterKeyMode::Off, OuterKeyMode::On})
            cases.push_back({layout, outer});
    return cases;
}

// Combines the BasicArea fixture with the LayoutCase parameter.
class BasicLayoutTest : public BasicArea, public ::testing::WithParamInterface<LayoutCase> { };

} // namespace

TEST_P(BasicLayoutTest, DetectsAndRestoresTheHostByteForByte)
{
    const LayoutCase c = GetParam();
    // Two seeds per case: layout 3 gives 14 and 0x5EED03, so hosts host14.exe and host6221059.exe.
    for (uint64_t seed : {uint64_t(11 + c.layout), uint64_t(0x5EED00 + c.layout)}) {
        const std::wstring hostName = L"host" + std::to_wstring(seed) + L".exe";
        const factory::Sample s = makeBasic(basicSpec(seed, c.layout, c.outer, hostName));
        // The sample must really use the outer loop exactly when the case asks for it.
        ASSERT_EQ(s.facts.outerLoop, c.outer == OuterKeyMode::On);
        const std::wstring infected = put(L"infected" + std::to_wstring(seed) + L".exe", s.file);

        // detect runs before clean on the same file, as the cleaner calls them.
        EXPECT_TRUE(detect(infected)) << "seed " << seed;
        const CleanResult r = clean(infected);
        EXPECT_TRUE(r.result) << "seed " << seed;
        EXPECT_TRUE(r.hostRestored);
        EXPECT_TRUE(r.handled);

        // The restored name is the one stored in the record, so it must equal the name given to
        // the factory.
        ASSERT_EQ(s.restoredName, hostName);
        EXPECT_EQ(bytesOf(sampleFile(hostName)), s.restoredBytes) << "seed " << seed;
        // What the report says of the host: the file written and its digest.
        ASSERT_TRUE(r.host);
        EXPECT_EQ(r.host->path, sampleFile(hostName));
        EXPECT_EQ(r.host->size, s.restoredBytes.size());
        EXPECT_EQ(r.host->sha256, report::toHex(report::sha256(s.restoredBytes.data(), s.restoredBytes.size())));
        // Cleaning writes only the host and leaves the infected file byte for byte as it was.
        EXPECT_EQ(bytesOf(infected), s.file) << "the infected file is left alone";
        EXPECT_TRUE(
            logged(L"INFO: Found infected bundled file inside: '" + infected + L"'. Proceeding with cleaning."));
        EXPECT_TRUE(logged(L"INFO: Infected file's original name: '" + hostName + L"'"));
    }
}

// Cases are named by layout and mode, for example Layout3OuterKey or Layout3Plain.
INSTANTIATE_TEST_SUITE_P(EveryLayout, BasicLayoutTest, ::testing::ValuesIn(layoutCases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             return "Layout" + std::to_string(info.param.layout) +
                                    (info.param.outer == OuterKeyMode::On ? "OuterKey" : "Plain");
                         });

// Files that are the malware alone: handled, nothing written.
TEST_F(BasicArea, MalwareOnlyKindsAreHandledWithoutWritingAFile)
{
    // Both malware-only kind values, each over three layouts.
    for (uint32_t kind : {0u, 4u}) {
        for (uint32_t layout : {1u, 3u, 7u}) {
            // The outer mode is left to the factory, since no host is restored whichever it picks.
            factory::SampleSpec recipe = basicSpec(200 + layout, layout, OuterKeyMode::Random);
            recipe.malwareOnly = true;
            recipe.malwareOnlyKind = kind;
            const factory::Sample s = makeBasic(recipe);
            const std::wstring infected =
                put(L"m" + std::to_wstring(kind) + L"_" + std::to_wstring(layout) + L".exe", s.file);
            // A snapshot of the sample directory, to show afterwards that nothing was added.
            const std::vector<std::wstring> before = sampleEntries();

            EXPECT_TRUE(detect(infected));
            const CleanResult r = clean(infected);
            EXPECT_TRUE(r.result) << "kind " << kind << " layout " << layout;
            EXPECT_TRUE(r.handled);
            EXPECT_FALSE(r.hostRestored);
            // Without a host there is no report entry for one.
            EXPECT_FALSE(r.host);
            EXPECT_EQ(sampleEntries(), before);
            EXPECT_TRUE(logged(L"INFO: Malware's file does not contain infected data ['" + infected + L"']"));
        }
    }
}

// Files of no interest, and the calls' contracts on their outputs.
TEST_F(BasicArea, OtherFilesAreNeitherDetectedNorHandled)
{
    const factory::HostProgram plain = factory::makeHostProgram(5, L"plain.exe");
    const std::wstring program = put(L"plain.exe", plain.bytes);
    const std::wstring text = put(L"notes.txt", std::vector<uint8_t>(5000, 'x'));
    // A PE without infection, a text file and a path that does not exist.
    for (const std::wstring& path : {program, text, sampleFile(L"missing.exe")}) {
        EXPECT_FALSE(detect(path));
        const CleanResult r = clean(path);
        EXPECT_FALSE(r.result);
        EXPECT_FALSE(r.handled);
        EXPECT_FALSE(r.hostRestored);
    }
    // Only the two files placed there remain, so none of the six cleans wrote anything into the
    // sample directory.
    EXPECT_EQ(sampleEntries(), (std::vector<std::wstring>{L"notes.txt", L"plain.exe"}));

    // An empty path writes none of the outputs.
    bool hostRestored = true, reserved = true, handled = true;
    EXPECT_FALSE(handler_.clean(L"", &hostRestored, &reserved, &handled));
    // An empty path returns before any output is set, so all three stay true.
    EXPECT_TRUE(hostRestored && reserved && handled);
}

// One handler serves many files in turn; nothing of one leaks into the next.
TEST_F(BasicArea, OneHandlerCleansFilesInTurn)
{
    // Different layouts and outer modes, so state left over from the first clean would spoil the
    // second.
    const factory::Sample withOuter = makeBasic(basicSpec(31, 2, OuterKeyMode::On, L"first.exe"));
    const factory::Sample plain = makeBasic(basicSpec(32, 5, OuterKeyMode::Off, L"second.exe"));
    const std::wstring a = put(L"a.exe", withOuter.file);
    const std::wstring b = put(L"b.exe", plain.file);
    EXPECT_TRUE(detect(a));
    EXPECT_TRUE(clean(a).result);
    EXPECT_TRUE(detect(b));
    EXPECT_TRUE(clean(b).result);
    // Both hosts are checked after both cleans, so the second clean must not have touched the
    // first host.
    EXPECT_EQ(bytesOf(sampleFile(L"first.exe")), withOuter.restoredBytes);
    EXPECT_EQ(bytesOf(sampleFile(L"second.exe")), plain.restoredBytes);
}
