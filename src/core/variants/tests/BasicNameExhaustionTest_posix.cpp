// The free-name search running out. Kept to the POSIX build: filling a
// directory with 65536 names takes seconds there but about an hour under
// Wine, whose name lookups scan the directory.

#include "variants/tests/BasicTestArea.h"

using namespace basictest;
using factory::OuterKeyMode;

// Every numbered name taken: the last number is used only while it is free;
// once it is taken too the host is not restored, and nothing is overwritten.
TEST_F(BasicArea, ARunOutOfFreeNamesNeverOverwrites)
{
    const factory::Sample s = makeBasic(basicSpec(92, 6, OuterKeyMode::On, L"full.exe"));
    const std::vector<uint8_t> kept = {'k'};
    put(L"full.exe", kept);
    for (uint32_t n = 1; n < 65535; ++n)
        put(L"full_" + std::to_wstring(n) + L".exe", kept);
    const std::wstring infected = put(L"x.exe", s.file);

    CleanResult r = clean(infected);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(bytesOf(sampleFile(L"full_65535.exe")), s.restoredBytes);

    r = clean(infected);
    EXPECT_FALSE(r.result);
    EXPECT_TRUE(r.handled);
    EXPECT_TRUE(r.hostRestored);
    EXPECT_TRUE(logged(L"WARNING: Couldn't find a free file name in namespace '" + sampleFile(L"full") +
                       L"'; the host was not restored"));
    EXPECT_EQ(bytesOf(sampleFile(L"full_65535.exe")), s.restoredBytes);
    EXPECT_EQ(bytesOf(sampleFile(L"full.exe")), kept);
    EXPECT_EQ(bytesOf(sampleFile(L"full_65534.exe")), kept);
    EXPECT_EQ(sampleEntries().size(), 65537u);
}
