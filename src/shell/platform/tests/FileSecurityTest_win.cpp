/*
 * Tests that resetting a file's security leaves an access list granting Administrators and SYSTEM
 * only, by reading the list back from the system and reducing each entry to its type, flags, mask
 * and well-known account. lockOut stands in for a locked file by setting an access list with no
 * entries. ScopedLog sends the process-wide log to a file of the test's own, which is then read as
 * UTF-16 to check what a failure wrote. Each test also checks that a failed reset creates nothing
 * in the folder.
 */
#include "platform/FileSecurity.h"
#include "platform/FileSecurityWin.h"
#include "log/Log.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Mask and who are only filled for allowed and denied entries; entries of any other type keep 0
// and WinNullSid.
struct AceView {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    WELL_KNOWN_SID_TYPE who; // WinNullSid: none of the three below
};

// Builds the well-known SID for the local machine (no domain) in a buffer of the largest SID size;
// false if it cannot be built.
bool isSid(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(buffer);
    return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

std::vector<AceView> aceViews(PACL acl)
{
    std::vector<AceView> aces;
    // A null list gives no entries, and an entry GetAce cannot read is skipped, so the result may
    // be shorter than AceCount.
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(acl, i, &raw))
            continue;
        const auto* header = static_cast<ACE_HEADER*>(raw);
        AceView view{header->AceType, header->AceFlags, 0, WinNullSid};
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            // Denied entries share the allowed layout of header, Mask and SidStart, so one cast
            // reads both.
            const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
            view.mask = ace->Mask;
            // The SID is stored inline, beginning at SidStart.
            PSID sid = const_cast<DWORD*>(&ace->SidStart);
            for (WELL_KNOWN_SID_TYPE t : {WinBuiltinAdministratorsSid, WinLocalSystemSid, WinWorldSid})
                if (isSid(sid, t))
                    view.who = t;
        }
        aces.push_back(view);
    }
    return aces;
}

// The entries of the file's access list, read back from the system.
std::vector<AceView> readDacl(const std::wstring& path)
{
    DWORD size = 0;
    // The call with no buffer only learns the needed size; it fails and fills size.
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<BYTE> descriptor(size);
    // A size of 0 means the descriptor could not be read at all.
    if (size == 0 || !GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size))
        return {};
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // Missing descriptors, absent lists, null lists and empty lists all come back as an empty
    // vector.
    if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) || !present)
        return {};
    return aceViews(dacl);
}

void expectAdministratorsAndSystemOnly(const std::vector<AceView>& aces)
{
    // ASSERT here only leaves this helper; the calling test goes on.
    ASSERT_EQ(aces.size(), 2u);
    EXPECT_EQ(aces[0].who, WinBuiltinAdministratorsSid);
    EXPECT_EQ(aces[1].who, WinLocalSystemSid);
    for (const AceView& ace : aces) {
        EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE);
        // None of the inheritance flags: the entries apply to this file only and are neither
        // inherited nor passed on.
        EXPECT_EQ(ace.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE | INHERITED_ACE), 0);
        // The system may store the generic right mapped to the file rights.
        EXPECT_TRUE(ace.mask == GENERIC_ALL || ace.mask == FILE_ALL_ACCESS) << std::hex << ace.mask;
    }
}

// An access list that denies everyone everything, as the infector leaves it.
bool lockOut(const std::wstring& path)
{
    // An ACL the size of its header holds no entries; set as a present list, it grants no access
    // to anyone.
    ACL acl;
    SECURITY_DESCRIPTOR sd;
    return InitializeAcl(&acl, sizeof(acl), ACL_REVISION) &&
           InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE) &&
           SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, &sd);
}

std::wstring logText(const std::wstring& path)
{
    const auto bytes = readBytes(path);
    std::wstring text;
    // The first two bytes are skipped and the rest read as little-endian UTF-16 pairs; an odd
    // trailing byte is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    return text;
}

// Opens the process-wide log on a file of the test's own for its duration.
class ScopedLog {
public:
    // theLog is shared by the whole process; it is closed on destruction whether or not it opened.
    explicit ScopedLog(const std::wstring& path) { opened_ = theLog.open(path); }
    ~ScopedLog() { theLog.close(); }
    bool opened() const { return opened_; }

private:
    bool opened_ = false;
};

} // namespace

TEST(FileSecurityWin, NewListGrantsAdministratorsAndSystemOnly)
{
    const UniqueLocalMemory<PACL> acl = makeAdministratorsAndSystemAcl();
    ASSERT_TRUE(acl);
    const std::vector<AceView> aces = aceViews(acl.get());
    expectAdministratorsAndSystemOnly(aces);
    for (const AceView& ace : aces)
        EXPECT_EQ(ace.mask, static_cast<ACCESS_MASK>(GENERIC_ALL));
}

TEST(FileSecurityWin, ResetReplacesALockedFilesList)
{
    TempDir dir;
    // By name, and on a file opened with WRITE_DAC.
    const std::wstring path = dir.file(L"locked.exe");
    writeBytes(path, "MZ");
    ASSERT_TRUE(lockOut(path));
    ASSERT_TRUE(resetFileSecurity(path));
    const std::vector<AceView> aces = readDacl(path);
    for (const AceView& ace : aces)
        EXPECT_NE(ace.who, WinWorldSid);

    const std::wstring held = dir.file(L"held.exe");
    writeBytes(held, "MZ");
    ASSERT_TRUE(lockOut(held));
    {
        const HANDLE opened =
            CreateFileW(held.c_str(), WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(opened, INVALID_HANDLE_VALUE);
        // The handle closes at the end of the block, before the list is read back by name.
        const UniqueKernelHandle file(opened);
        ASSERT_TRUE(resetFileSecurity(file.get()));
    }
    const std::vector<AceView> heldAces = readDacl(held);
    for (const AceView& ace : heldAces)
        EXPECT_NE(ace.who, WinWorldSid);

    // Wine derives a file's access list from its Unix mode instead of
    // keeping the list that was set: then the exact list cannot be read back.
    const std::wstring probe = dir.file(L"probe");
    writeBytes(probe, "");
    ASSERT_TRUE(lockOut(probe));
    // A list with no entries should read back empty; anything else means the system derived the
    // list itself.
    if (!readDacl(probe).empty())
        GTEST_SKIP() << "this system does not keep access lists as they were set";
    // The lists read before the probe are only compared in full once the system is known to keep
    // them.
    expectAdministratorsAndSystemOnly(aces);
    expectAdministratorsAndSystemOnly(heldAces);
}

TEST(FileSecurityWin, MissingFileFailsWithTheDiagnosticLine)
{
    TempDir dir;
    const std::wstring logPath = dir.file(L"security.log");
    {
        const ScopedLog log(logPath);
        ASSERT_TRUE(log.opened());
        EXPECT_FALSE(resetFileSecurity(dir.file(L"missing.exe")));
    }
    // The log is closed at the end of the block above, so its text is complete when read.
    const std::wstring text = logText(logPath);
    EXPECT_NE(text.find(L"] - INFO: INF_SPTE01 - 0x00000002\r\n"), std::wstring::npos);
    EXPECT_EQ(dir.entries(), std::vector<std::wstring>{L"security.log"});
}

TEST(FileSecurityWin, InvalidNamesFailSilently)
{
    TempDir dir;
    const std::wstring logPath = dir.file(L"security.log");
    {
        const ScopedLog log(logPath);
        ASSERT_TRUE(log.opened());
        EXPECT_FALSE(resetFileSecurity(dir.file(L"bad<name>.exe")));
    }
    // Unlike a missing file, an invalid name writes nothing to the log.
    EXPECT_EQ(logText(logPath), L"");
    EXPECT_EQ(dir.entries(), std::vector<std::wstring>{L"security.log"});
}

TEST(FileSecurityWin, BadPathsFail)
{
    TempDir dir;
    const std::wstring logPath = dir.file(L"security.log");
    const ScopedLog log(logPath);
    ASSERT_TRUE(log.opened());
    EXPECT_FALSE(resetFileSecurity(L""));
    // A 300-character name is longer than a path may be.
    EXPECT_FALSE(resetFileSecurity(dir.file(std::wstring(300, L'x'))));
    EXPECT_EQ(dir.entries(), std::vector<std::wstring>{L"security.log"});
}
