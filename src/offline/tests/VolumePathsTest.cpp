// Windows paths from the registry mapped onto the volume's names.

#include <gtest/gtest.h>

#include "VolumePaths.h"
#include "testsupport/Narrow.h"

namespace {

using offline::VolumeVariables;
using testsupport::narrow;

// Each registry form of a path becomes the list of names below the volume root; dot segments are
// resolved, and a leading system32 or \SystemRoot lands under the system root's folder.
TEST(VolumePaths, RegistryFormsLeadBelowTheRoot)
{
    const VolumeVariables variables(L"C:\\Windows");
    using Names = std::vector<std::wstring>;
    struct Case {
        const wchar_t* path;
        // nullopt when the path cannot be placed on this volume: another drive, a share, a bare
        // name, or a drive alone.
        std::optional<Names> names;
    };
    const Case cases[] = {
        {L"C:\\Windows\\System32\\a.exe", Names{L"Windows", L"System32", L"a.exe"}},
        {L"c:/Users/x/../y/./b.exe", Names{L"Users", L"y", L"b.exe"}},
        {L"\\??\\C:\\x\\a.exe", Names{L"x", L"a.exe"}},
        {L"\\\\?\\C:\\x\\a.exe", Names{L"x", L"a.exe"}},
        {L"\\SystemRoot\\System32\\drivers\\d.sys", Names{L"Windows", L"System32", L"drivers", L"d.sys"}},
        {L"system32\\drivers\\d.sys", Names{L"Windows", L"system32", L"drivers", L"d.sys"}},
        // ".." never leaves the root.
        {L"C:\\..\\..\\etc\\passwd", Names{L"etc", L"passwd"}},
        {L"D:\\x.exe", std::nullopt},
        {L"\\\\server\\share\\x.exe", std::nullopt},
        {L"x.exe", std::nullopt},
        {L"C:", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(offline::volumeNames(c.path, variables), c.names) << narrow(c.path);
    // The reverse mapping prefixes the names with the drive taken from the variables' system root.
    EXPECT_EQ(offline::windowsPathOf({L"Users", L"alice"}, variables), L"C:\\Users\\alice");
}

TEST(VolumePaths, VariablesOfTheMachineAndOfAProfile)
{
    const VolumeVariables machine(L"D:\\WINNT");
    // The profile's set adds names such as APPDATA, derived from the profile folder; the machine's
    // set lacks it, so there %APPDATA% stays as written.
    const VolumeVariables user = machine.forProfile(L"D:\\Users\\alice");
    struct Case {
        const VolumeVariables& variables;
        const wchar_t* text;
        const wchar_t* expanded;
    };
    // Variable names match without regard to case, as %windir% and %systemdrive% show;
    // ProgramFiles(x86) is built on the drive, giving D:\Program Files (x86).
    const Case cases[] = {
        {machine, L"%SystemRoot%\\system32\\userinit.exe,", L"D:\\WINNT\\system32\\userinit.exe,"},
        {machine, L"%windir%\\a;%systemdrive%\\b", L"D:\\WINNT\\a;D:\\b"},
        {machine, L"%ProgramFiles(x86)%\\Old", L"D:\\Program Files (x86)\\Old"},
        {machine, L"%APPDATA%\\x.exe", L"%APPDATA%\\x.exe"},
        {user, L"%APPDATA%\\x.exe", L"D:\\Users\\alice\\AppData\\Roaming\\x.exe"},
        // An unknown name stays, and its closing '%' may open the next one.
        {user, L"%nope%USERPROFILE%", L"%nopeD:\\Users\\alice"},
        {user, L"100%", L"100%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.variables.expand(c.text), std::optional<std::wstring>(c.expanded)) << narrow(c.text);
    // Longer than a path buffer: refused, as the system call refuses it.
    EXPECT_EQ(machine.expand(L"%SystemRoot%" + std::wstring(260, L'a')), std::nullopt);
    // The drive comes from the system root: D:\WINNT gives D:.
    EXPECT_EQ(machine.drive(), L"D:");
}

} // namespace
