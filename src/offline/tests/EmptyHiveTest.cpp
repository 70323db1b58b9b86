// The test support's empty hive is one that hivex opens, fills and writes.

#include <gtest/gtest.h>

#include "HiveFiles.h"
#include "testsupport/TempDir.h"

namespace {

using namespace offlinetest;

// First checks that the factory's hive opens with an empty root, then writes values through
// writeHive and reads them back.
TEST(EmptyHive, HivexOpensItAndKeepsWhatIsAdded)
{
    TempDir dir;
    const auto path = dir.path() / "hive";
    ASSERT_TRUE(factory::writeBytes(path, factory::makeEmptyHive()));
    {
        OpenHive hive(path);
        ASSERT_NE(hive.get(), nullptr);
        EXPECT_EQ(hivex_node_nr_children(hive.get(), hivex_root(hive.get())), 0u);
    }
    ASSERT_TRUE(writeHive(path, {{"Software\\Run", "one", kRegSz, {L"C:\\a.exe"}},
                                 {"Software\\Run", "many", kRegMultiSz, {L"x", L"\u00e9"}},
                                 {"Select", "Current", kRegDword, {}, 2}}));
    OpenHive hive(path);
    ASSERT_NE(hive.get(), nullptr);
    EXPECT_EQ(hive.strings("Software\\Run", "one"), (std::vector<std::wstring>{L"C:\\a.exe"}));
    EXPECT_EQ(hive.strings("SOFTWARE\\run", "many"), (std::vector<std::wstring>{L"x", L"\u00e9"}));
    const hive_value_h current = hivex_node_get_value(hive.get(), hive.key("Select"), "Current");
    EXPECT_EQ(hivex_value_dword(hive.get(), current), 2);
}

} // namespace
