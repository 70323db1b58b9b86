/*
 * Tests environment reading, expansion and image-path extraction against real process variables,
 * each set by a ScopedVariable for one test and removed when it ends. The expansion tests pin the
 * path-buffer limit: text whose expansion fits comes back expanded, text that would not fit comes
 * back unchanged or, through the try form, as nullopt. The image-path tests write small files into
 * a TempDir so that only names of real files are found.
 */
#include "paths/Environment.h"
#include "paths/ImagePath.h"
#include "os/PathLimits.h"
#include "testsupport/TempDir.h"
#include "platform/SystemPaths.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Sets a variable for the test's duration.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name)
    {
        SetEnvironmentVariableW(name, value.c_str());
    }
    // Passing nullptr deletes the variable, so any value it had before the test is not restored.
    ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }

private:
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // literal.
    const wchar_t* name_;
};

} // namespace

TEST(EnvironmentWin, ReadsVariables)
{
    const ScopedVariable set(L"MORBANE_TEST_VALUE", L"C:\\Some Dir");
    EXPECT_EQ(getEnvironmentVariable(L"MORBANE_TEST_VALUE"), L"C:\\Some Dir");
    EXPECT_EQ(getEnvironmentVariable(L"MORBANE_TEST_UNSET"), L"");
    EXPECT_EQ(getEnvironmentVariable(L""), L"");

    const std::wstring longValue(5000, L'v');
    const ScopedVariable big(L"MORBANE_TEST_LONG", longValue);
    // 5000 characters is far beyond the path buffer, so reading a variable is not bound by that
    // limit.
    EXPECT_EQ(getEnvironmentVariable(L"MORBANE_TEST_LONG"), longValue);
}

TEST(EnvironmentWin, ExpandsOnlyWhatFitsInThePathBuffer)
{
    const ScopedVariable set(L"MORBANE_TEST_DIR", L"C:\\Expanded");
    EXPECT_EQ(expandEnvironmentStrings(L"%MORBANE_TEST_DIR%\\x.exe"), L"C:\\Expanded\\x.exe");
    // An unset variable's reference stays as written instead of becoming empty.
    EXPECT_EQ(expandEnvironmentStrings(L"%MORBANE_TEST_UNSET%\\x.exe"), L"%MORBANE_TEST_UNSET%\\x.exe");
    EXPECT_EQ(expandEnvironmentStrings(L"C:\\100%\\x.exe"), L"C:\\100%\\x.exe");

    // 259 characters and the terminator fit; one more does not.
    const std::wstring fits(kPathBufferChars - 1 - 4, L'f');
    // The value is four characters short of the limit so that with ".exe" the expansion fills
    // every slot but the terminator; the extra "!" below overflows it by exactly one.
    const ScopedVariable fitting(L"MORBANE_TEST_FITS", fits);
    EXPECT_EQ(expandEnvironmentStrings(L"%MORBANE_TEST_FITS%.exe"), fits + L".exe");
    EXPECT_EQ(tryExpandEnvironmentStrings(L"%MORBANE_TEST_FITS%.exe!"), std::nullopt);
    EXPECT_EQ(expandEnvironmentStrings(L"%MORBANE_TEST_FITS%.exe!"), L"%MORBANE_TEST_FITS%.exe!");

    const ScopedVariable huge(L"MORBANE_TEST_HUGE", std::wstring(4000, L'h'));
    // 4000 characters cannot fit, so the whole text comes back unexpanded.
    EXPECT_EQ(expandEnvironmentStrings(L"%MORBANE_TEST_HUGE%"), L"%MORBANE_TEST_HUGE%");
}

TEST(ImagePathWin, ExpandsAndFindsRealFiles)
{
    TempDir dir;
    const std::wstring program = dir.file(L"my tool.exe");
    writeBytes(program, "MZ");
    const ScopedVariable set(L"MORBANE_TEST_DIR", dir.path().wstring());

    // When no file is found, the expanded command line comes back, not the original with its
    // %MORBANE_TEST_DIR% reference.
    EXPECT_EQ(extractImagePath(L"\"%MORBANE_TEST_DIR%\\my tool.exe\" /run"), L"\"" + program + L"\" /run")
        << "a quoted name with a blank is cut at the blank inside the quotes";
    EXPECT_EQ(extractImagePath(L"%MORBANE_TEST_DIR%\\my tool.exe"), program);
    const std::wstring plain = dir.file(L"plain.exe");
    writeBytes(plain, "MZ");
    EXPECT_EQ(extractImagePath(L"\"%MORBANE_TEST_DIR%\\plain.exe\" /run"), plain);
    // Unquoted, the arguments after the first blank are dropped once that name is a real file.
    EXPECT_EQ(extractImagePath(L"%MORBANE_TEST_DIR%\\plain.exe -a -b"), plain);
    // A directory is not a program.
    EXPECT_EQ(extractImagePath(dir.path().wstring() + L" -x"), dir.path().wstring() + L" -x");
}

TEST(ImagePathWin, SinglePercentSignIsNotExpandedAndOverlongExpansionIsRefused)
{
    TempDir dir;
    const std::wstring program = dir.file(L"run.exe");
    writeBytes(program, "MZ");
    // 300 characters make the command line longer than the path buffer.
    const std::wstring longArgs(300, L'a');
    // One '%': no expansion is tried, so the overlong text is still searched.
    EXPECT_EQ(extractImagePath(program + L" 100% " + longArgs), program);
    // Two: the expansion does not fit and the text comes back unsearched.
    const std::wstring twice = program + L" %x% " + longArgs;
    EXPECT_EQ(extractImagePath(twice), twice);
}
