/*
 * Checks enablePrivilege and disablePrivilege against this process's token. A local helper reads
 * the token's privilege list and reports the attributes of one named privilege, or none when the
 * name is unknown or the token lacks it. The first test toggles each of four candidate privileges
 * the token holds and reads the enabled bit back after each call. The second checks that unknown
 * or empty names fail, and so does the first known candidate the token lacks. Each test skips when
 * the token gives it nothing to test.
 */
#include "platform/Privileges.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <vector>

namespace {

// The privilege's attributes in the process token, or none when the token
// does not hold it.
std::optional<DWORD> privilegeAttributes(const wchar_t* name)
{
    LUID luid;
    // An unknown name yields none, the same answer as a privilege the token lacks.
    if (!LookupPrivilegeValueW(nullptr, name, &luid))
        return std::nullopt;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::nullopt;
    DWORD size = 0;
    // This call only learns the needed size; it fails by design with a zero-length buffer.
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::optional<DWORD> result;
    // A size of zero means the sizing call gave nothing usable, so the result stays empty.
    if (size && GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
        const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            const LUID& l = privileges->Privileges[i].Luid;
            // LUID has no equality operator, so both halves are compared.
            if (l.LowPart == luid.LowPart && l.HighPart == luid.HighPart)
                result = privileges->Privileges[i].Attributes;
        }
    }
    CloseHandle(token);
    return result;
}

} // namespace

TEST(PrivilegesWin, EnableAndDisableAHeldPrivilege)
{
    const wchar_t* names[] = {kShutdownPrivilege, kDebugPrivilege, kTakeOwnershipPrivilege, kRestorePrivilege};
    int held = 0;
    for (const wchar_t* name : names) {
        if (!privilegeAttributes(name))
            continue;
        ++held;
        // ASSERT ends the test at the first failure, so the dereferences below run only while the
        // privilege is known to be held.
        ASSERT_TRUE(enablePrivilege(name));
        EXPECT_TRUE(*privilegeAttributes(name) & SE_PRIVILEGE_ENABLED);
        ASSERT_TRUE(disablePrivilege(name));
        EXPECT_FALSE(*privilegeAttributes(name) & SE_PRIVILEGE_ENABLED);
    }
    // The skip comes only after the loop, so a token holding any candidate makes a normal pass or
    // failure.
    if (held == 0)
        GTEST_SKIP() << "the token holds none of the privileges";
}

TEST(PrivilegesWin, UnknownOrUnheldPrivilegesFail)
{
    EXPECT_FALSE(enablePrivilege(L"SeNoSuchPrivilege"));
    EXPECT_FALSE(disablePrivilege(L"SeNoSuchPrivilege"));
    EXPECT_FALSE(enablePrivilege(L""));
    // A privilege the token lacks: the adjustment "succeeds" with
    // ERROR_NOT_ALL_ASSIGNED, which must count as failure.
    const wchar_t* candidates[] = {L"SeCreateTokenPrivilege", L"SeTcbPrivilege", L"SeTrustedCredManAccessPrivilege",
                                   L"SeRelabelPrivilege", L"SeUnsolicitedInputPrivilege"};
    for (const wchar_t* name : candidates) {
        LUID luid;
        // The name must be known to the system yet absent from the token, so enablePrivilege fails
        // because it is not held, not because the name is unknown.
        if (!privilegeAttributes(name) && LookupPrivilegeValueW(nullptr, name, &luid)) {
            EXPECT_FALSE(enablePrivilege(name)) << "not held: " << testing::PrintToString(std::wstring(name));
            // One such privilege is enough; returning avoids the skip below.
            return;
        }
    }
    GTEST_SKIP() << "the token holds every candidate privilege";
}
