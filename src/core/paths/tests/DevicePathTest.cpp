/*
 * Tests deviceToDosPath, which receives a path and a callable that maps a drive name such as "C:"
 * to its device target. FakeDevices answers from a map and counts its calls. Passed through
 * std::cref, it lets each test check both the rewritten path and how many drives were queried.
 */
#include "paths/DevicePath.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace {

struct FakeDevices {
    // known maps drive names to device paths; drives not listed are treated as having no device.
    explicit FakeDevices(std::map<std::wstring, std::wstring> known = {}) : targets(std::move(known)) { }
    std::map<std::wstring, std::wstring> targets;
    // mutable so that the const call operator can still count; the test reads the count through
    // the same object it passed by reference.
    mutable int queries = 0;
    std::optional<std::wstring> operator()(const std::wstring& drive) const
    {
        ++queries;
        const auto it = targets.find(drive);
        if (it == targets.end())
            return std::nullopt;
        return it->second;
    }
};

} // namespace

TEST(DevicePath, VolumeDevicesBecomeDriveLetters)
{
    const FakeDevices devices{
        {{L"C:", L"\\Device\\HarddiskVolume2"}, {L"D:", L"\\Device\\HarddiskVolume10"}, {L"E:", L"\\Device\\CdRom0"}}};
    const struct {
        const wchar_t* path;
        const wchar_t* expected;
    } cases[] = {
        {L"\\Device\\HarddiskVolume2\\Windows\\x.exe", L"C:\\Windows\\x.exe"},
        {L"\\Device\\HarddiskVolume10\\a\\b", L"D:\\a\\b"},
        {L"\\Device\\HarddiskVolume1\\a", L"\\Device\\HarddiskVolume1\\a"}, // no drive maps it
        {L"\\Device\\HarddiskVolume2", L"\\Device\\HarddiskVolume2"},       // no backslash after
        {L"\\device\\harddiskvolume2\\x", L"\\device\\harddiskvolume2\\x"}, // case-sensitive
        {L"C:\\Windows\\x.exe", L"C:\\Windows\\x.exe"},
        {L"", L""},
    };
    // The cases show that a device prefix must be followed by a backslash and must match in exact
    // case. They also show that "HarddiskVolume1" is not taken as the start of "HarddiskVolume10".
    for (const auto& c : cases)
        EXPECT_EQ(deviceToDosPath(c.path, std::cref(devices)), c.expected) << c.path;
}

TEST(DevicePath, NtNamespaceDrivePathsLoseTheirPrefix)
{
    FakeDevices devices;
    const struct {
        const wchar_t* path;
        const wchar_t* expected;
    } cases[] = {
        {L"\\??\\C:\\Windows\\x.exe", L"C:\\Windows\\x.exe"},
        {L"\\??\\z:\\a", L"z:\\a"},
        {L"\\??\\C:", L"C:"},
        {L"\\??\\UNC\\server\\share\\x", L"\\??\\UNC\\server\\share\\x"},
        {L"\\??\\1:\\x", L"\\??\\1:\\x"},
        {L"\\??\\C:x", L"\\??\\C:x"},
        {L"\\??\\", L"\\??\\"},
        {L"x\\??\\C:\\a", L"x\\??\\C:\\a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceToDosPath(c.path, std::cref(devices)), c.expected) << c.path;
    EXPECT_EQ(devices.queries, 0);
}

TEST(DevicePath, DrivesAreTriedFromAToZAndFirstMatchWins)
{
    // F and G name the same device, so the result shows which drive wins.
    const FakeDevices devices{{{L"F:", L"\\Device\\HarddiskVolume3"}, {L"G:", L"\\Device\\HarddiskVolume3"}}};
    EXPECT_EQ(deviceToDosPath(L"\\Device\\HarddiskVolume3\\x", std::cref(devices)), L"F:\\x");
    // Drives are asked from A onward and the search stops at the first match: A, B, C, D, E, F
    // make 6 queries, and G is never asked.
    EXPECT_EQ(devices.queries, 6);
}
