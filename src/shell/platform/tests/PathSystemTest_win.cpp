/*
 * Exercises the Windows path helpers against the live system: mapping a device path back to a
 * drive letter, redirecting the system directory to its WOW64 twin, building absolute paths from
 * the current directory, and finding the temporary directory. Two local helpers supply the real
 * system directory and a current-directory change that the destructor undoes. Tests whose premise
 * depends on the machine skip instead of failing when it is absent, such as a system drive not
 * backed by a HarddiskVolume device or no WOW64 directory. The TMP variable a test changes is put
 * back before its result is checked.
 */
#include "paths/AbsolutePath.h"
#include "paths/DevicePath.h"
#include "os/FileTests.h"
#include "os/PathLimits.h"
#include "os/TempFiles.h"
#include "paths/Wow64Path.h"
#include "testsupport/TempDir.h"
#include "platform/SystemPaths.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// GetSystemDirectoryW reports a length of MAX_PATH or more when the buffer was too small, so that
// case yields an empty string, and callers then fail the size assertion.
std::wstring systemDirectory()
{
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, length < MAX_PATH ? length : 0);
}

// Changes the current directory for the test's duration.
class ScopedCurrentDirectory {
public:
    // The saved directory becomes empty when it does not fit 32768 characters, so only a directory
    // that fits can be restored later.
    explicit ScopedCurrentDirectory(const std::wstring& dir)
    {
        wchar_t buffer[32768];
        const DWORD length = GetCurrentDirectoryW(32768, buffer);
        saved_.assign(buffer, length < 32768 ? length : 0);
        // changed_ lets a test assert or skip on a refused change; the destructor restores saved_
        // in both cases.
        changed_ = SetCurrentDirectoryW(dir.c_str()) != 0;
    }
    ~ScopedCurrentDirectory() { SetCurrentDirectoryW(saved_.c_str()); }
    bool changed() const { return changed_; }

private:
    std::wstring saved_;
    bool changed_ = false;
};

} // namespace

TEST(DevicePathWin, SystemDriveDeviceMapsBackToItsLetter)
{
    const std::wstring system = systemDirectory();
    ASSERT_GE(system.size(), 3u);
    // The first two characters are the letter and colon, e.g. "C:" from "C:\Windows\system32",
    // which QueryDosDeviceW takes as its device name.
    const std::wstring drive = system.substr(0, 2);
    wchar_t target[kDeviceTargetChars];
    ASSERT_NE(QueryDosDeviceW(drive.c_str(), target, kDeviceTargetChars), 0u);
    const std::wstring device(target);
    if (device.rfind(L"\\Device\\HarddiskVolume", 0) != 0)
        GTEST_SKIP() << "the system drive is not a volume device here";
    EXPECT_EQ(deviceToDosPath(device + L"\\Windows\\x.exe"), drive + L"\\Windows\\x.exe");
    EXPECT_EQ(deviceToDosPath(L"\\??\\" + drive + L"\\Windows\\x.exe"), drive + L"\\Windows\\x.exe");

    // A 400-character component checks that the mapping is not bounded by MAX_PATH: only the
    // device prefix is swapped for the letter and the rest is kept.
    const std::wstring overlong = device + L"\\" + std::wstring(400, L'd') + L"\\x.exe";
    EXPECT_EQ(deviceToDosPath(overlong), drive + overlong.substr(device.size()));
    // A volume number of 300 digits names no device, so the path comes back unchanged.
    const std::wstring unknown = L"\\Device\\HarddiskVolume" + std::wstring(300, L'9') + L"\\x";
    EXPECT_EQ(deviceToDosPath(unknown), unknown);
}

TEST(Wow64PathWin, MapsTheRealSystemDirectory)
{
    wchar_t wow64[MAX_PATH];
    const UINT length = GetSystemWow64DirectoryW(wow64, MAX_PATH);
    // A length of MAX_PATH or more means the name was truncated, so it is treated like no WOW64
    // directory.
    if (length == 0 || length >= MAX_PATH)
        GTEST_SKIP() << "no WOW64 system directory";
    const std::wstring system = systemDirectory();
    std::wstring text = system + L"\\evil.exe";
    // A file directly in the system directory is rewritten in place and the call returns true; the
    // hosts path below is left as it was and reported false.
    ASSERT_TRUE(mapSystemDirToWow64(text));
    EXPECT_EQ(text, std::wstring(wow64, length) + L"\\evil.exe");

    std::wstring hosts = system + L"\\drivers\\etc\\hosts";
    EXPECT_FALSE(mapSystemDirToWow64(hosts));
    EXPECT_EQ(hosts, system + L"\\drivers\\etc\\hosts");
}

TEST(AbsolutePathWin, PrefixesTheCurrentDirectory)
{
    TempDir dir;
    const ScopedCurrentDirectory cwd(dir.path().wstring());
    ASSERT_TRUE(cwd.changed());
    wchar_t buffer[MAX_PATH];
    // The expected prefix is read back from the system after the change instead of taken from dir,
    // so it matches however the system spells the current directory.
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    EXPECT_EQ(makeAbsolutePath(L"dir\\file"), std::wstring(buffer, length) + L"\\dir\\file");
    // Only a relative path with backslashes gets the prefix: a drive-absolute path and a path with
    // '/' come back as given.
    EXPECT_EQ(makeAbsolutePath(L"C:\\x"), L"C:\\x");
    EXPECT_EQ(makeAbsolutePath(L"a/b"), L"a/b");
}

TEST(AbsolutePathWin, CurrentDirectoryLongerThanThePathBufferLeavesThePath)
{
    TempDir dir;
    // Build a directory whose full path exceeds the 260-character buffer.
    std::wstring deep = L"\\\\?\\" + dir.path().wstring();
    // Each pass adds a 50-character component until the path is at least kPathBufferChars + 20
    // long; the "\\?\" prefix lets CreateDirectoryW go past MAX_PATH, and an existing directory
    // counts as success.
    while (deep.size() < kPathBufferChars + 20) {
        deep += L"\\" + std::wstring(50, L'd');
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    const ScopedCurrentDirectory cwd(deep);
    if (!cwd.changed())
        GTEST_SKIP() << "the system refuses a current directory this long";
    // When the current directory does not fit the buffer, makeAbsolutePath returns its input
    // untouched.
    EXPECT_EQ(makeAbsolutePath(L"dir\\file"), L"dir\\file");
}

TEST(TempFilesWin, TemporaryDirectoryIsTheLongForm)
{
    const std::wstring dir = tempDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), L'\\');
    EXPECT_TRUE(isExistingDirectory(dir));
    // A '~' would mean an unexpanded short name, such as a profile path in 8.3 form.
    EXPECT_EQ(dir.find(L'~'), std::wstring::npos) << "short 8.3 names are expanded";
}

TEST(TempFilesWin, OverlongTemporaryDirectoryGivesEmpty)
{
    wchar_t saved[MAX_PATH];
    // A TMP value of MAX_PATH or more, or none, leaves savedLength outside 1..MAX_PATH-1, and TMP
    // is then deleted on restore.
    const DWORD savedLength = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
    // 300 characters after "C:\" exceed MAX_PATH, so tempDirectory must give an empty string.
    const std::wstring longTmp = L"C:\\" + std::wstring(300, L't');
    SetEnvironmentVariableW(L"TMP", longTmp.c_str());
    const std::wstring dir = tempDirectory();
    SetEnvironmentVariableW(L"TMP", savedLength > 0 && savedLength < MAX_PATH ? saved : nullptr);
    EXPECT_EQ(dir, L"");
}
