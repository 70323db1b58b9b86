// A temporary directory that cannot be used: the handlers' scratch files go
// to the fallback directory, which one WARNING names.

#include "variants/tests/BasicTestArea.h"

#include "os/TempFiles.h"

using namespace basictest;

TEST_F(BasicArea, AnUnusableTemporaryDirectoryGivesTheFallbackAndOneWarning)
{
    const factory::Sample s = makeBasic(basicSpec(43, 2, factory::OuterKeyMode::Off));
    const std::wstring infected = put(L"x.exe", s.file);
    const std::wstring fallback = fallbackTempDirectory();
    ASSERT_FALSE(fallback.empty());
    const std::vector<std::wstring> before = entriesOf(fallback);
    {
        const TempDirectoryOverride missing(sampleFile(L"missing"));
        EXPECT_TRUE(detect(infected));
        EXPECT_TRUE(detect(infected));
        const CleanResult r = clean(infected);
        EXPECT_TRUE(r.result);
        EXPECT_TRUE(r.hostRestored);
    }
    EXPECT_EQ(bytesOf(sampleFile(s.restoredName)), s.restoredBytes);
    const std::wstring warning =
        L"WARNING: The temporary directory can't be used; scratch files go to '" + fallback + L"'";
    const std::vector<std::wstring> all = logRecords();
    EXPECT_EQ(std::count(all.begin(), all.end(), warning), 1);
    EXPECT_EQ(entriesOf(fallback), before) << "a scratch file was left in the fallback directory";

    // The temporary directory serves again, without another line.
    EXPECT_TRUE(detect(infected));
    EXPECT_EQ(logRecords().size(), all.size());
}
