// Run values, Winlogon values and services, planted in the test's own Wine
// prefix and judged through a handler that recognises the test's files.

#include "cleaner/RunReport.h"
#include "cleaner/tests/CleanerArea_win.h"
#include "platform/NativeRegistryEx_win.h"
#include "platform/NativeRegistry_win.h"
#include "paths/PathText.h"
#include "platform/Privileges.h"
#include "platform/tests/KeySecurity_win.h"
#include "platform/tests/WithoutBackupRoute_win.h"

#include <map>
#include <set>

namespace cleanertest {
namespace {

constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kWinlogon = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const wchar_t* kUserHive = L"S-1-5-21-0-0-0-1000";
constexpr const wchar_t* kDefaultHive = L".Default";

class AreaCleaner : public TestCleaner {
public:
    using MorbaneCleaner::autorunPieceCallback;
    using MorbaneCleaner::checkAutorunEntries;
    using MorbaneCleaner::checkServices;
    using MorbaneCleaner::checkWinlogonEntries;
    using MorbaneCleaner::maliciousServices;
    using MorbaneCleaner::servicePieceCallback;
    using MorbaneCleaner::stopAndDeleteService;
    using TestCleaner::TestCleaner;
};

struct Key {
    HKEY key = nullptr;
    Key(HKEY root, const std::wstring& path)
    {
        EXPECT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    }
    ~Key()
    {
        if (key)
            RegCloseKey(key);
    }
    void set(const std::wstring& name, const std::wstring& data, DWORD type = REG_SZ)
    {
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, type,
                                                reinterpret_cast<const BYTE*>(data.c_str()),
                                                static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))));
    }
    std::optional<std::wstring> get(const std::wstring& name) const
    {
        wchar_t buffer[2048] = {};
        DWORD size = sizeof(buffer) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(key, name.empty() ? nullptr : name.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
            return std::nullopt;
        std::wstring data(buffer, size / sizeof(wchar_t));
        if (!data.empty() && data.back() == L'\0')
            data.pop_back(); // the terminator that set() stored
        return data;
    }
};

std::wstring multiString(const std::vector<std::wstring>& pieces)
{
    std::wstring data;
    for (const std::wstring& piece : pieces)
        data += piece + L'\0';
    return data; // Key::set adds the final terminator
}

class StartupEntries : public CleanerArea {
protected:
    StartupEntries()
    {
        malware_ = put(folder(L"prog") + L"\\evil.exe", {'M', 'Z', 1});
        clean_ = put(folder(L"tools") + L"\\good.exe", {'M', 'Z', 2});
        auto variant = std::make_unique<PathVariant>();
        const std::wstring malware = malware_;
        variant->recognises = [malware](const std::wstring& path) {
            return _wcsicmp(path.c_str(), malware.c_str()) == 0;
        };
        cleaner_ = std::make_unique<AreaCleaner>(handlersOf(std::move(variant)));
    }
    ~StartupEntries() override
    {
        RegDeleteTreeW(HKEY_USERS, (std::wstring(kUserHive) + L"\\" + kRun).c_str());
        RegDeleteTreeW(HKEY_USERS, (std::wstring(kDefaultHive) + L"\\" + kRun).c_str());
        SetEnvironmentVariableW(L"MORBANE_TEST_PROG", nullptr);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRun);
    }

    std::wstring malware_;
    std::wstring clean_;
    std::unique_ptr<AreaCleaner> cleaner_;
};

TEST_F(StartupEntries, RunValuesAreFoundInDetectionAndRemovedInCleaning)
{
    Key user(HKEY_USERS, std::wstring(kUserHive) + L"\\" + kRun);
    user.set(L"abcdefgh.exe", malware_);
    user.set(L"Updater", malware_); // not an eight-letter name: stays
    user.set(L"", L"\"" + malware_ + L"\" /background");
    user.set(L"ABCDEFGH.EXE2", clean_);
    user.set(L"zyxwvuts.exe", multiString({clean_, malware_, clean_}), REG_MULTI_SZ);
    Key machine(HKEY_LOCAL_MACHINE, kRun);
    machine.set(L"QWERTYUI.EXE", L"\"" + malware_ + L"\" -run");

    cleaner_->checkAutorunEntries();
    EXPECT_EQ(0, cleaner_->status);
    // Detection stops judging at the first find, whichever value comes first.
    EXPECT_EQ(1u, recordsStartingWith(L"WARNING: Found infected autorun value [").size());
    EXPECT_TRUE(user.get(L"abcdefgh.exe").has_value()) << "detection changes nothing";
    EXPECT_TRUE(machine.get(L"QWERTYUI.EXE").has_value());
    EXPECT_TRUE(cleaner_->additionalPaths.empty());

    const std::wstring reportPath = folder(L"report") + L"\\run.jsonl";
    theRunReport().open(reportPath);
    cleaner_->detectionPhase = false;
    cleaner_->checkAutorunEntries();
    theRunReport().finish(0);
    // One action a removed piece, told once its value was deleted or
    // rewritten (the list's malicious piece: the value keeps the others).
    const std::vector<unsigned char> bytes = readBytes(reportPath);
    const std::string report(bytes.begin(), bytes.end());
    for (const char* value : {"abcdefgh.exe", "", "zyxwvuts.exe", "QWERTYUI.EXE"}) {
        const std::string line = std::string("\"value\":\"") + value + "\",\"action\":\"delete\",\"result\":\"done\"}";
        EXPECT_NE(report.find(line), std::string::npos) << value << "\n" << report;
    }
    EXPECT_EQ(report.find("\"result\":\"failed\""), std::string::npos) << report;
    EXPECT_FALSE(user.get(L"abcdefgh.exe").has_value());
    EXPECT_FALSE(user.get(L"").has_value()) << "the unnamed value is judged by its program alone";
    EXPECT_EQ(malware_, user.get(L"Updater").value_or(L""));
    EXPECT_EQ(clean_, user.get(L"ABCDEFGH.EXE2").value_or(L""));
    EXPECT_EQ(multiString({clean_, clean_}), user.get(L"zyxwvuts.exe").value_or(L""));
    EXPECT_FALSE(machine.get(L"QWERTYUI.EXE").has_value());
    EXPECT_TRUE(logged(L"WARNING: Deleted infected autorun value [QWERTYUI.EXE]"));
    const std::wstring marked = directoryOf(malware_);
    EXPECT_TRUE(logged(L"INFO: Autorun's image base path has been marked for further scanning: '" + marked + L"'"));
    ASSERT_FALSE(cleaner_->additionalPaths.empty());
    for (const std::wstring& path : cleaner_->additionalPaths)
        EXPECT_EQ(marked, path);
}

// Every loaded hive is examined, ".Default" too, and a program named through
// environment variables (in REG_SZ and REG_EXPAND_SZ data alike) is judged
// by its expanded path; the value is deleted as it stands.
TEST_F(StartupEntries, RunValuesInTheDefaultHiveAndWithVariablesAreFound)
{
    const auto slash = malware_.rfind(L'\\');
    ASSERT_TRUE(SetEnvironmentVariableW(L"MORBANE_TEST_PROG", malware_.substr(0, slash).c_str()));
    const std::wstring named = L"%MORBANE_TEST_PROG%" + malware_.substr(slash);
    Key defaults(HKEY_USERS, std::wstring(kDefaultHive) + L"\\" + kRun);
    defaults.set(L"mnbvcxza.exe", L"\"" + named + L"\" /s", REG_EXPAND_SZ);
    defaults.set(L"lkjhgfds.exe", named);
    defaults.set(L"poiuytre.exe", L"%MORBANE_TEST_PROG%\\missing.exe");

    cleaner_->checkAutorunEntries();
    EXPECT_EQ(0, cleaner_->status) << "the .Default hive's values are judged";
    EXPECT_TRUE(defaults.get(L"mnbvcxza.exe").has_value()) << "detection changes nothing";

    cleaner_->detectionPhase = false;
    cleaner_->checkAutorunEntries();
    EXPECT_FALSE(defaults.get(L"mnbvcxza.exe").has_value());
    EXPECT_FALSE(defaults.get(L"lkjhgfds.exe").has_value());
    EXPECT_EQ(L"%MORBANE_TEST_PROG%\\missing.exe", defaults.get(L"poiuytre.exe").value_or(L""));
    ASSERT_FALSE(cleaner_->additionalPaths.empty());
    EXPECT_EQ(directoryOf(malware_), cleaner_->additionalPaths.front());
}

TEST_F(StartupEntries, WinlogonValuesAreCheckedRestoredAndDeleted)
{
    wchar_t expanded[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%SystemRoot%\\system32\\userinit.exe,", expanded, MAX_PATH);
    Key machine(HKEY_LOCAL_MACHINE, kWinlogon);
    Key user(HKEY_CURRENT_USER, kWinlogon);
    RegDeleteValueW(user.key, L"Userinit");

    // Clean defaults: nothing found; the absent HKCU value fails to read.
    machine.set(L"Userinit", expanded);
    machine.set(L"Shell", L"explorer.exe");
    cleaner_->checkWinlogonEntries();
    EXPECT_EQ(MorbaneCleaner::kThreatNotFound, cleaner_->status);
    EXPECT_EQ(1u, recordsStartingWith(L"ERROR: VCCW02: ").size());

    // Another letter case is infected; detection stops at the first row.
    std::wstring upper(expanded);
    for (wchar_t& c : upper)
        c = towupper(c);
    machine.set(L"Userinit", upper);
    machine.set(L"Shell", L"explorer.exe " + malware_);
    cleaner_->checkWinlogonEntries();
    EXPECT_EQ(0, cleaner_->status);
    EXPECT_TRUE(logged(L"WARNING: Found infected Winlogon value [Userinit]"));
    EXPECT_FALSE(logged(L"WARNING: Found infected Winlogon value [Shell]"));
    EXPECT_EQ(upper, machine.get(L"Userinit").value_or(L"").c_str());

    // Cleaning: the separate entries are checked, values restored or deleted.
    machine.set(L"Userinit", malware_ + L"," + clean_ + L",");
    user.set(L"Userinit", L"anything");
    cleaner_->detectionPhase = false;
    cleaner_->checkWinlogonEntries();
    EXPECT_TRUE(logged(L"INFO: Checking winlogon's separated entry: [" + malware_ + L"]"));
    EXPECT_TRUE(logged(L"INFO: Checking winlogon's separated entry: [" + clean_ + L"]"));
    EXPECT_TRUE(
        logged(L"INFO: Winlogon image's base path marked for further scanning: '" + directoryOf(malware_) + L"'"));
    EXPECT_EQ(std::wstring(expanded), machine.get(L"Userinit").value_or(L"").c_str());
    EXPECT_FALSE(user.get(L"Userinit").has_value());
    EXPECT_TRUE(logged(L"WARNING: Deleted infected Winlogon value [Userinit]"));
    EXPECT_EQ(L"explorer.exe", std::wstring(machine.get(L"Shell").value_or(L"").c_str()));
    EXPECT_TRUE(logged(L"WARNING: Restored probably malicious Winlogon value [Shell]"));
    machine.set(L"Userinit", expanded);
}

TEST_F(StartupEntries, WinlogonDataTooLongToReadIsReported)
{
    Key machine(HKEY_LOCAL_MACHINE, kWinlogon);
    machine.set(L"Shell", std::wstring(300, L'x'));
    cleaner_->checkWinlogonEntries();
    EXPECT_GE(recordsStartingWith(L"ERROR: VCCW02: ").size(), 2u);
    machine.set(L"Shell", L"explorer.exe");
}

TEST_F(StartupEntries, OnlyEightLetterServicesWithAMaliciousImagePathAreQueued)
{
    const std::wstring services = L"System\\CurrentControlSet\\services\\";
    {
        Key(HKEY_LOCAL_MACHINE, services + L"Abcdefgh").set(L"ImagePath", L"\"" + malware_ + L"\" -service");
        Key(HKEY_LOCAL_MACHINE, services + L"Abcdefg").set(L"ImagePath", malware_);
        Key(HKEY_LOCAL_MACHINE, services + L"abcdefg1").set(L"ImagePath", malware_);
        Key(HKEY_LOCAL_MACHINE, services + L"Qwertyui").set(L"imagepath", malware_);
    }
    cleaner_->checkServices();
    EXPECT_EQ(0, cleaner_->status);
    EXPECT_TRUE(logged(L"WARNING: Found infected service [Abcdefgh]"));
    EXPECT_TRUE(cleaner_->maliciousServices.empty());

    cleaner_->detectionPhase = false;
    cleaner_->checkServices();
    ASSERT_FALSE(cleaner_->maliciousServices.empty());
    EXPECT_EQ(std::set<std::wstring>{L"Abcdefgh"},
              std::set<std::wstring>(cleaner_->maliciousServices.begin(), cleaner_->maliciousServices.end()));
    EXPECT_TRUE(logged(L"INFO: Service [Abcdefgh] has been added for delayed removal."));
    EXPECT_TRUE(logged(L"INFO: Service's image base path has been marked for further scanning: '" +
                       directoryOf(malware_) + L"'"));
    // A service the service manager does not know counts as removed.
    EXPECT_TRUE(cleaner_->stopAndDeleteService(L"Abcdefgh"));
    for (const wchar_t* name : {L"Abcdefgh", L"Abcdefg", L"abcdefg1", L"Qwertyui"})
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (services + name).c_str());
}

// The value walk's callbacks judge a piece as the areas' own loops do: the
// threat's piece of a Run value dropped, a service queued.
TEST_F(StartupEntries, TheValueWalksCallbacksJudgeAPieceAsTheAreasDo)
{
    const std::wstring servicePath = L"System\\CurrentControlSet\\services\\Qwertyui";
    Key machine(HKEY_LOCAL_MACHINE, kRun);
    machine.set(L"zyxwvuts.exe", multiString({clean_, malware_, clean_}), REG_MULTI_SZ);
    Key(HKEY_LOCAL_MACHINE, servicePath).set(L"ImagePath", L"\"" + malware_ + L"\" -service");
    cleaner_->detectionPhase = false;
    {
        NativeRegistryEx run(std::wstring(L"\\Registry\\Machine\\") + kRun, KEY_QUERY_VALUE | KEY_SET_VALUE);
        ASSERT_TRUE(run.opened());
        EXPECT_EQ(0, run.forEachValue(&AreaCleaner::autorunPieceCallback, cleaner_.get()));
        NativeRegistryEx service(L"\\Registry\\Machine\\" + servicePath, KEY_READ);
        ASSERT_TRUE(service.opened());
        EXPECT_EQ(0, service.forEachValue(&AreaCleaner::servicePieceCallback, cleaner_.get()));
    }
    EXPECT_EQ(multiString({clean_, clean_}), machine.get(L"zyxwvuts.exe").value_or(L""));
    EXPECT_TRUE(logged(L"WARNING: Deleted infected autorun value [zyxwvuts.exe]"));
    EXPECT_EQ(std::vector<std::wstring>{L"Qwertyui"}, cleaner_->maliciousServices);
    EXPECT_TRUE(logged(L"INFO: Service [Qwertyui] has been added for delayed removal."));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, servicePath.c_str());
}

TEST_F(StartupEntries, AServiceCreatedWithTheServiceManagerIsDeleted)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(nullptr, manager);
    SC_HANDLE service = CreateServiceW(manager, L"Morbanex", L"Morbanex", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, malware_.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, service);
    CloseServiceHandle(service);
    cleaner_->detectionPhase = false;
    cleaner_->checkServices();
    ASSERT_FALSE(cleaner_->maliciousServices.empty());
    EXPECT_TRUE(cleaner_->stopAndDeleteService(L"Morbanex"));
    EXPECT_TRUE(cleaner_->stopAndDeleteService(L"Morbanex")) << "a service deleted twice counts as removed";
    EXPECT_EQ(nullptr, OpenServiceW(manager, L"Morbanex", SERVICE_QUERY_STATUS));
    CloseServiceHandle(manager);
}

// --- Keys that deny the administrators access ------------------------------

using keysecurity::securityOfStartupKeys;
constexpr const wchar_t* kServices = keysecurity::kServicesKey;

// The keys whose security differs, and the keys that are new. A key gone
// meanwhile is not counted: the service manager removes the key of a service
// that an earlier test deleted when it gets round to it.
std::string changedKeys(const std::map<std::wstring, std::wstring>& before,
                        const std::map<std::wstring, std::wstring>& after)
{
    std::string text;
    for (const auto& [key, security] : before) {
        const auto found = after.find(key);
        if (found != after.end() && found->second != security)
            text += narrow(key) + ": " + narrow(security) + " -> " + narrow(found->second) + "\n";
    }
    for (const auto& [key, security] : after)
        if (!before.count(key))
            text += narrow(key) + ": (new) " + narrow(security) + "\n";
    return text;
}

void setSecurity(HKEY root, const std::wstring& path, const wchar_t* sddl)
{
    const EnabledPrivilege restore(kRestorePrivilege);
    const EnabledPrivilege takeOwnership(kTakeOwnershipPrivilege);
    ASSERT_TRUE(keysecurity::setSecurity(root, path, sddl)) << narrow(path);
}

// Owned by the administrators, who are denied everything else: only a
// take-over (or the backup privileges) opens it.
constexpr const wchar_t* kLockedOut = L"O:BAD:(D;;KA;;;BA)";
constexpr const wchar_t* kOpen = L"O:BAD:(A;;KA;;;BA)(A;;KA;;;SY)";

// Detection (all a /n run does) and the services check read only: they never
// take a key over, and a key that denies reading is only logged. Cleaning
// takes a Run key over to delete its value and puts its owner and access
// list back afterwards. The backup privileges' route is off: where the system
// grants backup semantics it would open every key without a take-over.
TEST_F(StartupEntries, KeysThatDenyAccessKeepTheirSecurityAndCleaningPutsItBack)
{
    const std::wstring runPath = std::wstring(kUserHive) + L"\\" + kRun;
    const std::wstring servicePath = std::wstring(kServices) + L"\\Lockedsv";
    Key(HKEY_USERS, runPath).set(L"abcdefgh.exe", malware_);
    Key(HKEY_LOCAL_MACHINE, servicePath).set(L"ImagePath", malware_);
    setSecurity(HKEY_USERS, runPath, kLockedOut);
    setSecurity(HKEY_LOCAL_MACHINE, servicePath, kLockedOut);
    const std::wstring nativeRun = L"\\Registry\\User\\" + runPath;
    const WithoutBackupRoute noBackup;
    const std::map<std::wstring, std::wstring> before = securityOfStartupKeys();
    ASSERT_EQ(kLockedOut, before.at(L"HKU\\" + runPath + L" (64)"));

    EXPECT_EQ(MorbaneCleaner::kThreatNotFound, cleaner_->detect());
    EXPECT_EQ("", changedKeys(before, securityOfStartupKeys()));
    EXPECT_GE(countOf(L"WARNING: Registry key denies reading, left unchanged: '" + nativeRun + L"'"), 1);
    EXPECT_GE(countOf(L"WARNING: Registry key denies reading, left unchanged: 'Lockedsv'"), 1);

    cleaner_->detectionPhase = false;
    cleaner_->checkServices();
    EXPECT_TRUE(cleaner_->maliciousServices.empty()) << "a service key is only read, never taken over";
    cleaner_->checkAutorunEntries();
    EXPECT_TRUE(logged(L"WARNING: Deleted infected autorun value [abcdefgh.exe]"));
    EXPECT_TRUE(logged(L"INFO: Registry key taken over until the work on it is done: '" + nativeRun + L"'"));
    EXPECT_TRUE(logged(L"INFO: Registry key's owner and access list put back: '" + nativeRun + L"'"));
    EXPECT_EQ("", changedKeys(before, securityOfStartupKeys()));

    setSecurity(HKEY_USERS, runPath, kOpen);
    EXPECT_FALSE(Key(HKEY_USERS, runPath).get(L"abcdefgh.exe").has_value());
    setSecurity(HKEY_LOCAL_MACHINE, servicePath, kOpen);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, servicePath.c_str());
}

// Run values the attacker made huge: one of more than 80,000 characters and
// one of a hundred thousand pieces. Each is judged on its first pieces and
// characters, with one WARNING naming it, and a bounded number of log lines;
// a malicious piece among those judged is still removed, the rest of the
// value is written back as it was.
TEST_F(StartupEntries, HugeRunValuesAreJudgedInBoundedLogLines)
{
    std::wstring tail;
    for (int i = 0; i < 40000; ++i)
        tail += L"\\ ";
    std::vector<std::wstring> pieces;
    for (int i = 0; i < 100000; ++i)
        pieces.push_back(L"p" + std::to_wstring(i));
    pieces[3] = malware_;
    std::vector<std::wstring> expected = pieces;
    expected.erase(expected.begin() + 3);
    const std::wstring userRun = std::wstring(kUserHive) + L"\\" + kRun;
    {
        Key user(HKEY_USERS, userRun);
        user.set(L"abcdefgh.exe", malware_ + L" " + tail);
        user.set(L"zyxwvuts.exe", multiString(pieces), REG_MULTI_SZ);
    }
    cleaner_->detectionPhase = false;
    cleaner_->checkAutorunEntries();

    const std::wstring runPath = L"\\Registry\\User\\" + userRun;
    for (const wchar_t* name : {L"abcdefgh.exe", L"zyxwvuts.exe"}) {
        const std::wstring value = name;
        const size_t warnings = recordsStartingWith(L"WARNING: Registry value [" + runPath + L"\\" + value +
                                                    L"] is too long: judged on its first 16 pieces and 4096 "
                                                    L"characters")
                                    .size();
        // Once per view that reaches the key.
        EXPECT_GE(warnings, 1u) << narrow(value);
        EXPECT_LE(warnings, 2u) << narrow(value);
        EXPECT_LE(recordsStartingWith(L"INFO: Autorun entry: [" + value + L"]").size(), 2u * 16u) << narrow(value);
    }
    EXPECT_TRUE(logged(L"WARNING: Deleted infected autorun value [abcdefgh.exe]"));
    EXPECT_TRUE(logged(L"WARNING: Deleted infected autorun value [zyxwvuts.exe]"));

    Key user(HKEY_USERS, userRun);
    EXPECT_FALSE(user.get(L"abcdefgh.exe").has_value());
    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(user.key, L"zyxwvuts.exe", nullptr, &type, nullptr, &size));
    std::wstring stored(size / sizeof(wchar_t), L'\0');
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryValueExW(user.key, L"zyxwvuts.exe", nullptr, &type, reinterpret_cast<BYTE*>(&stored[0]), &size));
    EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), type);
    EXPECT_TRUE(stored == multiString(expected) + L'\0') << "the unjudged pieces are kept as they were";
}

// Run values that name remote or device paths: none is handed to a handler
// or looked at, in either phase; each gets its WARNING and is kept.
TEST_F(StartupEntries, RemoteAndDevicePathsAreNeverOpened)
{
    SetEnvironmentVariableW(L"MORBANE_TEST_PROG", L"\\\\evil\\share");
    struct Value {
        const wchar_t* name;
        const wchar_t* data;
    };
    const Value values[] = {
        {L"remotesv.exe", L"\\\\evil\\share\\x.exe"},
        {L"webdavsv.exe", L"\"\\\\evil@8080\\DavWWWRoot\\x.exe\" /run"},
        {L"pipesrvr.exe", L"\\\\.\\pipe\\evil"},
        {L"uncextnd.exe", L"\\\\?\\UNC\\evil\\share\\x.exe"},
        {L"expanded.exe", L"%MORBANE_TEST_PROG%\\x.exe"},
    };
    Key user(HKEY_USERS, std::wstring(kUserHive) + L"\\" + kRun);
    for (const Value& v : values)
        user.set(v.name, v.data);
    std::vector<std::wstring> judged;
    auto variant = std::make_unique<PathVariant>();
    variant->recognises = [&judged](const std::wstring& path) {
        judged.push_back(path);
        return false;
    };
    AreaCleaner cleaner(handlersOf(std::move(variant)));
    for (const bool detection : {true, false}) {
        cleaner.detectionPhase = detection;
        cleaner.checkAutorunEntries();
        for (const Value& v : values) {
            EXPECT_TRUE(logged(std::wstring(L"WARNING: Not opened, a remote or device path: [") + v.name + L"] = '" +
                               v.data + L"'"))
                << narrow(v.name);
            EXPECT_TRUE(recordsStartingWith(std::wstring(L"INFO: Autorun entry: [") + v.name).empty());
            EXPECT_EQ(user.get(v.name).value_or(L""), v.data);
        }
    }
    for (const std::wstring& path : judged)
        EXPECT_EQ(path.find(L"evil"), std::wstring::npos) << narrow(path);
    EXPECT_NE(cleaner.status, 0);
    EXPECT_TRUE(cleaner.additionalPaths.empty());
}

// A value name with a CR, an LF or an escape: the log shows them escaped,
// so no forged record starts inside it; the report keeps the name itself.
TEST_F(StartupEntries, ControlCharactersInNamesAreShownEscaped)
{
    const std::wstring name = L"abc\r\nINFO: forged\x1b[2J";
    Key user(HKEY_USERS, std::wstring(kUserHive) + L"\\" + kRun);
    user.set(name, clean_);
    cleaner_->checkAutorunEntries();
    EXPECT_TRUE(logged(L"INFO: Autorun entry: [abc<U+000D><U+000A>INFO: forged<U+001B>[2J] = '" + clean_ + L"'"));
    EXPECT_FALSE(logged(L"INFO: forged"));
    for (const std::wstring& record : records())
        EXPECT_EQ(record.find_first_of(L"\r\n\x1b"), std::wstring::npos) << narrow(record);
}

} // namespace
} // namespace cleanertest
