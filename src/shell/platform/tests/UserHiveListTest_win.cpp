// The list of loaded user hives, read from the Wine prefix's registry. Extra
// "hives" are planted as keys below HKEY_USERS, which Wine allows.

#include "platform/UserHiveList_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A system SID, a user SID, that user's "_Classes" companion, which the list must drop, and a
// second user's lowercase "_classes" key, which must stay.
const std::vector<std::wstring> kPlanted = {
    L"S-1-5-18", L"S-1-5-21-1-2-3-1001", L"S-1-5-21-1-2-3-1001_Classes",
    L"S-1-5-21-1-2-3-1002_classes", // the test for "_Classes" heeds letter case
};
// Created only under the 1001 hive, so the iterator test can tell which hive has it.
const wchar_t* const kRunPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class UserHiveListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const std::wstring& hive : kPlanted) {
            HKEY key = nullptr;
            // An ASSERT in SetUp stops the test before its body runs, so no test runs against a
            // half-planted registry.
            ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, hive.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        HKEY run = nullptr;
        const std::wstring runPath = L"S-1-5-21-1-2-3-1001\\" + std::wstring(kRunPath);
        ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, runPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(run);
    }
    void TearDown() override
    {
        // RegDeleteTreeW removes each planted key with its subkeys, the Run path under 1001
        // included.
        for (const std::wstring& hive : kPlanted)
            RegDeleteTreeW(HKEY_USERS, hive.c_str());
    }
};

TEST_F(UserHiveListTest, ListsLoadedHivesWithoutClassesHivesInEnumerationOrder)
{
    UserHiveList hives;
    ASSERT_TRUE(hives.refresh());

    NativeRegistry users;
    ASSERT_EQ(users.open(nullptr, L"\\Registry\\User", kKeyRead64), 0);
    std::vector<std::wstring> all;
    users.listSubkeyNames(all);
    // The expected list comes from a native enumeration of \Registry\User minus the one "_Classes"
    // name, so order and contents match the registry, the prefix's own hives included.
    std::vector<std::wstring> expected;
    for (const std::wstring& name : all) {
        if (name != L"S-1-5-21-1-2-3-1001_Classes")
            expected.push_back(name);
    }
    EXPECT_EQ(hives.names(), expected);
    // Each of these, the lowercase "_classes" key among them, must appear exactly once.
    for (const wchar_t* hive :
         {L".Default", L"S-1-5-21-0-0-0-1000", L"S-1-5-18", L"S-1-5-21-1-2-3-1001", L"S-1-5-21-1-2-3-1002_classes"}) {
        // Each wide character is copied into a char for the failure message, which suits these
        // ASCII names.
        EXPECT_EQ(std::count(hives.names().begin(), hives.names().end(), hive), 1)
            << std::string(hive, hive + wcslen(hive));
    }

    std::vector<std::wstring> iterated(hives.begin(), hives.end());
    EXPECT_EQ(iterated, expected);

    // Refreshing rebuilds the list instead of adding to it.
    ASSERT_TRUE(hives.refresh());
    EXPECT_EQ(hives.names(), expected);
}

TEST_F(UserHiveListTest, IteratorOpensKeysBelowTheCurrentHive)
{
    UserHiveList hives;
    ASSERT_TRUE(hives.refresh());
    std::vector<std::wstring> withRunKey;
    for (auto hive = hives.begin(); hive != hives.end(); ++hive) {
        NativeRegistryEx run;
        // The path and access are checked even when the open fails; opened() must agree with a
        // non-negative NTSTATUS, which means success.
        const NTSTATUS status = hive.openSubkey(run, kRunPath, kKeyRead32);
        EXPECT_EQ(run.opened(), status >= 0);
        EXPECT_EQ(run.path(), L"\\Registry\\User\\" + *hive + L"\\" + kRunPath);
        EXPECT_EQ(run.access(), kKeyRead32);
        if (run.opened())
            withRunKey.push_back(*hive);
    }
    // Only the 1001 hive was given a Run key; S-1-5-18 was planted without one.
    EXPECT_EQ(std::count(withRunKey.begin(), withRunKey.end(), L"S-1-5-21-1-2-3-1001"), 1);
    EXPECT_EQ(std::count(withRunKey.begin(), withRunKey.end(), L"S-1-5-18"), 0);
}

} // namespace
