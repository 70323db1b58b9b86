// Native registry keys against the real registry of the test's Wine prefix.
// Every test works below its own key HKLM\Software\MorbaneTests\<test name>,
// planted and removed with the Win32 registry calls.

#include "log/tests/LogCapture.h"
#include "platform/NativeRegistryEx_win.h"
#include "platform/Privileges.h"
#include "os/HandlesWin.h"
#include "platform/Wow64Process.h"
#include "platform/tests/WithoutBackupRoute_win.h"
#include "os/NtStatus_win.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// UTF-16 bytes of text, where L'|' stands for a zero character.
Bytes utf16(const std::wstring& text)
{
    Bytes bytes;
    for (const wchar_t c : text) {
        // Each wchar_t becomes exactly two bytes, low byte first, so the result is twice the
        // text's length; for example L"x|y||" gives 78 00 00 00 79 00 00 00 00 00, which is how
        // tests write terminators and multi-string separators inside wide literals.
        const wchar_t unit = c == L'|' ? L'\0' : c;
        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    return bytes;
}

// A value as read back from the registry: its type and raw bytes. Equality compares both, so a
// test also catches a value whose type changed.
struct StoredValue {
    DWORD type;
    Bytes data;
    bool operator==(const StoredValue& other) const { return type == other.type && data == other.data; }
};

// gtest picks this overload by argument-dependent lookup to print a StoredValue in a failed
// comparison; the bytes go out in hex, and std::dec is restored after each one so later output is
// not in hex.
void PrintTo(const StoredValue& value, std::ostream* out)
{
    *out << "type " << value.type << ", bytes";
    for (const BYTE b : value.data)
        *out << ' ' << std::hex << static_cast<int>(b) << std::dec;
}

// Creates the key below HKLM, or opens it if it exists; view is OR'd into the access so a caller
// can pass KEY_WOW64_32KEY, and 0 means the default view. A failure is only an EXPECT, so the
// wrapper returned may hold a null key.
UniqueRegistryKey createWin32Key(const std::wstring& subPath, REGSAM view = 0)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS)
        << "creating HKLM\\" << std::string(subPath.begin(), subPath.end());
    return UniqueRegistryKey(key);
}

// An ASSERT failing here returns only from plant, not from the calling test, which goes on with
// the value missing.
void plant(HKEY key, const std::wstring& name, DWORD type, const Bytes& data)
{
    // RegSetValueExW adds a string's missing terminator when the character
    // just past the data happens to be zero: a guard that is not zero keeps
    // the value exactly as given, whatever the heap holds.
    Bytes guarded(data);
    // The two guard bytes are not stored: the size passed below stays data.size().
    guarded.insert(guarded.end(), {0xFF, 0xFF});
    // Empty data is passed as a null pointer with size 0, storing a zero-length value, which the
    // Empty case of the value walk reads back as {}.
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, data.empty() ? nullptr : guarded.data(),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
}

// Reads a value through Win32 in two calls: the first learns type and size, the second fills the
// bytes. nullopt means the value is absent or unreadable, which tests use to check that a value
// was deleted.
std::optional<StoredValue> stored(HKEY key, const std::wstring& name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    Bytes data(size);
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // Trimmed to the size the second call reports, in case the value shrank between the calls.
    data.resize(size);
    return StoredValue{type, data};
}

// What the value walk's callback saw and what it answers: pieces found in
// verdicts get that answer (after replacement, when one is given), all
// others are kept.
struct WalkScript {
    // Answers by exact piece text; a piece missing from this map is answered kPieceKeep.
    std::map<std::wstring, int> verdicts;
    // Used only for pieces that also have a verdict; the new text is written into the walk's piece
    // before the verdict is returned.
    std::map<std::wstring, std::wstring> replacements;
    // Every callback call in order, duplicates included, so tests can count how many pieces each
    // value offered.
    std::vector<std::pair<std::wstring, std::wstring>> seen; // value name, piece
    // Path reported by the last callback call; it stays empty when no piece was offered.
    std::wstring keyPath;
};

// The walk's context pointer carries the script's address, and scriptedPiece casts it back, so the
// two are only used together.
MorbaneCleaner* asCleaner(WalkScript& script)
{
    return reinterpret_cast<MorbaneCleaner*>(&script);
}

// Callback for forEachValue: records the value name and piece, then answers from the script. The
// piece is a reference, so a replacement assigned here is what the walk gets back when the verdict
// is kPieceChanged.
int scriptedPiece(NativeRegistryEx& key, const std::wstring& valueName, std::wstring& piece, MorbaneCleaner* cleaner)
{
    auto& script = *reinterpret_cast<WalkScript*>(cleaner);
    script.keyPath = key.path();
    script.seen.emplace_back(valueName, piece);
    const auto verdict = script.verdicts.find(piece);
    if (verdict == script.verdicts.end())
        return kPieceKeep;
    const auto replacement = script.replacements.find(piece);
    if (replacement != script.replacements.end())
        piece = replacement->second;
    return verdict->second;
}

class NativeRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Naming the key after the running test gives each test its own key, so no test sees
        // another's values.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = info->name();
        subPath_ = L"Software\\MorbaneTests\\" + std::wstring(name.begin(), name.end());
        key_ = createWin32Key(subPath_);
        // The same key in native form: HKLM is \Registry\Machine.
        nativePath_ = L"\\Registry\\Machine\\" + subPath_;
    }
    void TearDown() override
    {
        // The handle is closed before the key is deleted.
        key_.reset();
        // Return codes are ignored so that teardown goes on when the key is already gone; the
        // second call works through the 32-bit view.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, subPath_.c_str());
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, subPath_.c_str(), KEY_WOW64_32KEY, 0);
    }

    // Walks the test key's values with the script, through the given view.
    WalkScript walk(WalkScript script, ACCESS_MASK access = kKeyModify64)
    {
        NativeRegistryEx key(nativePath_, access);
        EXPECT_TRUE(key.opened());
        EXPECT_EQ(key.forEachValue(scriptedPiece, asCleaner(script)), 0);
        return script;
    }

    std::wstring subPath_;
    std::wstring nativePath_;
    UniqueRegistryKey key_;
};

TEST_F(NativeRegistryTest, OpensCreatesAndFailsByNativePath)
{
    NativeRegistry key;
    // A missing key yields the not-found status and leaves no handle behind.
    EXPECT_EQ(key.open(nullptr, nativePath_ + L"\\Missing", kKeyRead64), kStatusObjectNameNotFound);
    EXPECT_EQ(key.handle(), nullptr);

    ULONG disposition = 0;
    ASSERT_EQ(key.create(nullptr, nativePath_ + L"\\Made", &disposition, kKeyModify64, 0), 0);
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(key.path(), nativePath_ + L"\\Made");
    EXPECT_EQ(key.access(), kKeyModify64);
    // Same path in other case: the test expects the existing key to be opened and no new one made.
    ASSERT_EQ(key.create(nullptr, nativePath_ + L"\\MADE", &disposition, kKeyModify64, 0), 0);
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_OPENED_EXISTING_KEY)) << "names are case-insensitive";

    // Relative to its own handle: the parent stays usable until the call is done.
    ASSERT_EQ(key.open(nullptr, nativePath_, kKeyRead64), 0);
    // The key's own handle is the parent of the new open; path() then reports only the relative
    // name, not the full path.
    ASSERT_EQ(key.open(key.handle(), L"made", kKeyRead64), 0);
    EXPECT_EQ(key.path(), L"made");
    std::vector<std::wstring> names;
    // The made key has no subkeys, so listing ends at once with the status commented below and the
    // vector stays empty.
    EXPECT_EQ(key.listSubkeyNames(names), static_cast<NTSTATUS>(0x8000001A)); // no more entries
    EXPECT_TRUE(names.empty());

    NativeRegistryEx ex(nativePath_ + L"\\Missing", kKeyRead64);
    EXPECT_FALSE(ex.opened());
    // The test expects 3 from a walk on an unopened key, with the callback never called.
    EXPECT_EQ(ex.forEachValue(scriptedPiece, nullptr), 3);
    NativeRegistryEx good(nativePath_, kKeyRead64);
    EXPECT_TRUE(good.opened());
    // An opened key with a null callback also gives 3.
    EXPECT_EQ(good.forEachValue(nullptr, nullptr), 3);
}

TEST_F(NativeRegistryTest, ReadsWritesAndListsValues)
{
    plant(key_.get(), L"First", REG_SZ, utf16(L"C:\\a.exe|"));
    // An empty name is the key's default value; it is listed and read like the others.
    plant(key_.get(), L"", REG_EXPAND_SZ, utf16(L"%SystemRoot%\\b.exe|"));
    plant(key_.get(), L"Third", REG_DWORD, {1, 0, 0, 0});
    // More than the first 1024-byte buffer holds: name and data.
    const std::wstring longName(700, L'n');
    const Bytes bigData(5000, 0x41);
    plant(key_.get(), longName, REG_BINARY, bigData);

    NativeRegistry key;
    ASSERT_EQ(key.open(nullptr, nativePath_, kKeyModify64), 0);
    ULONG count = 0;
    ULONG longest = 0;
    ASSERT_EQ(key.queryKey(count, longest), 0);
    EXPECT_EQ(count, 4u);
    // longest is in bytes: at least 700 × 2 = 1400 for the long name.
    EXPECT_GE(longest, longName.size() * sizeof(WCHAR));

    std::vector<std::wstring> names;
    key.listValueNames(names);
    // Sorted because the test does not rely on the order in which values are listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"", L"First", L"Third", longName}));

    ULONG type = 0;
    Bytes data;
    ASSERT_EQ(key.queryValue(L"", type, data), 0);
    EXPECT_EQ(type, static_cast<ULONG>(REG_EXPAND_SZ));
    EXPECT_EQ(data, utf16(L"%SystemRoot%\\b.exe|"));
    ASSERT_EQ(key.queryValue(longName, type, data), 0);
    EXPECT_EQ(data, bigData);
    // A missing value gives a negative (error) status.
    EXPECT_LT(key.queryValue(L"Absent", type, data), 0);

    std::wstring name;
    // Enumeration stops at the first negative status; only the long value's type is checked.
    for (ULONG index = 0; key.enumerateValue(index, name, type) >= 0; ++index) {
        if (name == longName)
            EXPECT_EQ(type, static_cast<ULONG>(REG_BINARY));
    }

    const Bytes written = utf16(L"x|y||");
    ASSERT_EQ(key.setValue(L"Fourth", written.data(), static_cast<ULONG>(written.size()), REG_MULTI_SZ), 0);
    // Read back byte for byte: setValue stores the 10 bytes as given and adds no terminator.
    EXPECT_EQ(stored(key_.get(), L"Fourth"), (StoredValue{REG_MULTI_SZ, written}));
    ASSERT_EQ(key.deleteValue(L"First"), 0);
    EXPECT_FALSE(stored(key_.get(), L"First"));
    // Deleting a value a second time fails.
    EXPECT_LT(key.deleteValue(L"First"), 0);
}

TEST_F(NativeRegistryTest, ValueWalkRemovesRewritesOrKeepsPieces)
{
    plant(key_.get(), L"Single", REG_SZ, utf16(L"C:\\evil.exe|"));
    plant(key_.get(), L"", REG_SZ, utf16(L"C:\\evil.exe -run|"));
    plant(key_.get(), L"Multi", REG_MULTI_SZ, utf16(L"C:\\a.exe|C:\\evil.exe|C:\\c.exe||"));
    plant(key_.get(), L"AllGone", REG_MULTI_SZ, utf16(L"C:\\evil.exe|C:\\evil.exe -run||"));
    plant(key_.get(), L"Changed", REG_EXPAND_SZ, utf16(L"%windir%\\x.exe|"));
    // Without a terminator the value is offered and kept; its bytes must come back unchanged.
    plant(key_.get(), L"Kept", REG_SZ, utf16(L"C:\\kept.exe")); // no terminator: not rewritten
    // A string whose first character is zero is expected to offer no piece at all and to be left
    // as is.
    plant(key_.get(), L"ZeroFirst", REG_SZ, utf16(L"|C:\\evil.exe|"));
    plant(key_.get(), L"Empty", REG_SZ, {});

    WalkScript script;
    script.verdicts = {
        {L"C:\\evil.exe", kPieceRemove}, {L"C:\\evil.exe -run", kPieceRemove}, {L"%windir%\\x.exe", kPieceChanged}};
    script.replacements = {{L"%windir%\\x.exe", L"%windir%\\restored.exe"}};
    // The two removed texts and the changed one are the only pieces with a verdict; every other
    // piece is kept.
    script = walk(script);

    EXPECT_EQ(script.keyPath, nativePath_);
    std::map<std::wstring, std::vector<std::wstring>> offered;
    for (const auto& [value, piece] : script.seen)
        offered[value].push_back(piece);
    EXPECT_EQ(offered[L"Multi"], (std::vector<std::wstring>{L"C:\\a.exe", L"C:\\evil.exe", L"C:\\c.exe"}));
    EXPECT_EQ(offered.count(L"ZeroFirst"), 0u);
    EXPECT_EQ(offered.count(L"Empty"), 0u);
    // Six values offered pieces: the eight planted minus ZeroFirst and Empty.
    EXPECT_EQ(offered.size(), 6u);

    // A value whose every piece is removed is deleted, the default value included.
    EXPECT_FALSE(stored(key_.get(), L"Single"));
    EXPECT_FALSE(stored(key_.get(), L""));
    EXPECT_FALSE(stored(key_.get(), L"AllGone"));
    // Multi is rewritten without its removed middle piece and keeps its double terminator.
    EXPECT_EQ(stored(key_.get(), L"Multi"), (StoredValue{REG_MULTI_SZ, utf16(L"C:\\a.exe|C:\\c.exe||")}));
    // The replacement is written with a terminator, in the value's original REG_EXPAND_SZ type.
    EXPECT_EQ(stored(key_.get(), L"Changed"), (StoredValue{REG_EXPAND_SZ, utf16(L"%windir%\\restored.exe|")}));
    EXPECT_EQ(stored(key_.get(), L"Kept"), (StoredValue{REG_SZ, utf16(L"C:\\kept.exe")}));
    EXPECT_EQ(stored(key_.get(), L"ZeroFirst"), (StoredValue{REG_SZ, utf16(L"|C:\\evil.exe|")}));
    EXPECT_EQ(stored(key_.get(), L"Empty"), (StoredValue{REG_SZ, {}}));
}

TEST_F(NativeRegistryTest, ValueWalkSurvivesMalformedData)
{
    struct Planted {
        std::wstring name;
        DWORD type;
        Bytes data;
        // Expected pieces in the order the callback sees them for this value.
        std::vector<std::wstring> pieces; // offered to the callback
    };
    // Ten characters make 20 bytes; the extra byte leaves half a character, which the expected
    // piece below drops.
    Bytes odd = utf16(L"C:\\odd.exe");
    odd.push_back(0x41);
    const std::vector<Planted> planted = {
        {L"OddLength", REG_SZ, odd, {L"C:\\odd.exe"}},
        {L"Unterminated", REG_EXPAND_SZ, utf16(L"C:\\un.exe"), {L"C:\\un.exe"}},
        {L"UnterminatedMulti", REG_MULTI_SZ, utf16(L"a|b"), {L"a", L"b"}},
        {L"OneByte", REG_SZ, {0x41}, {}},
        {L"Binary", REG_SZ, {0x01, 0x02, 0x00, 0x00, 0xFF}, {L"\x0201"}},
        {L"Dword", REG_DWORD, {0x41, 0, 0, 0}, {L"A"}},
        {std::wstring(16383, L'v'), REG_SZ, utf16(L"long name|"), {L"long name"}},
    };
    // Planted natively: the Win32 layer may add terminators of its own.
    {
        // The same native writer sets each value, and the check right after proves it is stored
        // exactly as planted.
        NativeRegistry writer;
        ASSERT_EQ(writer.open(nullptr, nativePath_, kKeyModify64), 0);
        for (const Planted& p : planted) {
            ASSERT_EQ(writer.setValue(p.name, p.data.data(), static_cast<ULONG>(p.data.size()), p.type), 0);
            ASSERT_EQ(stored(key_.get(), p.name), (StoredValue{p.type, p.data}));
        }
    }

    WalkScript script = walk({});
    std::map<std::wstring, std::vector<std::wstring>> offered;
    for (const auto& [value, piece] : script.seen)
        offered[value].push_back(piece);
    for (std::size_t i = 0; i < planted.size(); ++i) {
        const Planted& p = planted[i];
        // Only the first 20 characters of the name label a failure, so the 16383-character name
        // does not flood the output.
        const std::string label(p.name.begin(), p.name.begin() + std::min<std::size_t>(p.name.size(), 20));
        EXPECT_EQ(offered[p.name], p.pieces) << label;
        EXPECT_EQ(stored(key_.get(), p.name), (StoredValue{p.type, p.data}))
            << label << ": kept values are not rewritten";
    }

    // Removing the malformed ones deletes them; the cut piece of the
    // multi-string is written back well-formed.
    script = {};
    // Resetting the script first drops the previous run's seen list and answers.
    script.verdicts = {{L"C:\\odd.exe", kPieceRemove}, {L"b", kPieceRemove}};
    walk(script);
    EXPECT_FALSE(stored(key_.get(), L"OddLength"));
    // "a|b" loses b and is written back as a, zero, zero: a well-formed multi-string.
    EXPECT_EQ(stored(key_.get(), L"UnterminatedMulti"), (StoredValue{REG_MULTI_SZ, utf16(L"a||")}));
}

// Values too large to judge whole: the callback sees at most the first 16
// pieces and 4096 characters; a piece it saw only in part is never
// written back cut, and the pieces it did not see are kept as stored.
TEST_F(NativeRegistryTest, ValueWalkJudgesHugeValuesOnTheirFirstPiecesAndCharacters)
{
    LogCapture log;
    ASSERT_TRUE(log.opened());
    // A 13-character command followed by 80000 backslashes: far beyond the 4096 characters the
    // walk judges.
    const std::wstring longText = L"C:\\x\\run.exe " + std::wstring(80000, L'\\');
    std::wstring many;
    // 1000 pieces p0 to p999, each with its separator.
    for (int i = 0; i < 1000; ++i)
        many += L"p" + std::to_wstring(i) + L"|";
    plant(key_.get(), L"Long", REG_SZ, utf16(longText + L"|"));
    plant(key_.get(), L"Many", REG_MULTI_SZ, utf16(many + L"|"));

    WalkScript script;
    const std::wstring judged = longText.substr(0, 4096);
    // The cut text is answered kPieceChanged with a short replacement, yet the check below expects
    // Long stored unchanged: a piece seen only in part is not written back.
    script.verdicts = {{judged, kPieceChanged}, {L"p1", kPieceRemove}};
    script.replacements = {{judged, L"C:\\x\\run.exe"}};
    script = walk(script);

    std::map<std::wstring, std::vector<std::wstring>> offered;
    for (const auto& [value, piece] : script.seen)
        offered[value].push_back(piece);
    EXPECT_EQ(offered[L"Long"], std::vector<std::wstring>{judged});
    // Only the first 16 pieces, p0 to p15, reach the callback.
    ASSERT_EQ(offered[L"Many"].size(), 16u);
    EXPECT_EQ(offered[L"Many"].back(), L"p15");
    EXPECT_EQ(stored(key_.get(), L"Long"), (StoredValue{REG_SZ, utf16(longText + L"|")}));
    std::wstring rest = many;
    // The first "p1|" is the p1 piece itself, since p10 and the like have a digit after "p1"; all
    // the unseen pieces p16 to p999 must stay.
    rest.erase(rest.find(L"p1|"), 3);
    EXPECT_EQ(stored(key_.get(), L"Many"), (StoredValue{REG_MULTI_SZ, utf16(rest + L"|")}));
    // One WARNING per value, naming it.
    std::vector<std::wstring> warnings;
    for (const std::wstring& record : log.records())
        if (record.rfind(L"WARNING: ", 0) == 0)
            warnings.push_back(record);
    const std::wstring tail = L"] is too long: judged on its first 16 pieces and 4096 characters";
    // Sorted since the test does not rely on the order in which values are walked.
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::wstring>{L"WARNING: Registry value [" + nativePath_ + L"\\Long" + tail,
                                                   L"WARNING: Registry value [" + nativePath_ + L"\\Many" + tail}));
}

TEST_F(NativeRegistryTest, RejectsNamesTooLongForACountedString)
{
    NativeRegistry key;
    // A 40000-character name is 80000 bytes, more than a counted string's 16-bit byte length
    // holds; the open fails with kStatusNameTooLong and no handle.
    EXPECT_EQ(key.open(nullptr, nativePath_ + L"\\" + std::wstring(40000, L'k'), kKeyRead64), kStatusNameTooLong);
    EXPECT_EQ(key.handle(), nullptr);
    ASSERT_EQ(key.open(nullptr, nativePath_, kKeyModify64), 0);
    ULONG type = 0;
    Bytes data;
    // A value name of 32767 characters is expected to be rejected with the same status by query,
    // set and delete alike.
    const std::wstring tooLong(32767, L'v');
    EXPECT_EQ(key.queryValue(tooLong, type, data), kStatusNameTooLong);
    EXPECT_EQ(key.setValue(tooLong, "x", 1, REG_BINARY), kStatusNameTooLong);
    EXPECT_EQ(key.deleteValue(tooLong), kStatusNameTooLong);
}

// Context for recordSubkey: every subkey name, plus the parent path and access of the last call.
struct SubkeyLog {
    std::vector<std::wstring> names;
    std::wstring parentPath;
    ACCESS_MASK access = 0;
    std::vector<std::wstring> valuesOfB;
};

// Callback for forEachSubkey; the context pointer is cast back to the SubkeyLog the test passed.
// parentPath and access are overwritten on each call, so they hold the last subkey's.
void recordSubkey(NativeRegistryEx& subkey, const std::wstring& parentPath, const std::wstring& name,
                  MorbaneCleaner* cleaner)
{
    auto& log = *reinterpret_cast<SubkeyLog*>(cleaner);
    log.names.push_back(name);
    log.parentPath = parentPath;
    log.access = subkey.access();
    if (name == L"B")
        subkey.listValueNames(log.valuesOfB);
}

TEST_F(NativeRegistryTest, SubkeyWalkOpensEachSubkeyWithTheParentsAccess)
{
    // The wrapper returned is a temporary, so A's handle closes at once; B's stays open to plant a
    // value.
    createWin32Key(subPath_ + L"\\A");
    UniqueRegistryKey b = createWin32Key(subPath_ + L"\\B");
    plant(b.get(), L"ImagePath", REG_EXPAND_SZ, utf16(L"C:\\s.exe|"));

    NativeRegistryEx parent(nativePath_, kKeyRead64);
    SubkeyLog log;
    EXPECT_EQ(parent.forEachSubkey(recordSubkey, reinterpret_cast<MorbaneCleaner*>(&log)), 0);
    std::sort(log.names.begin(), log.names.end());
    EXPECT_EQ(log.names, (std::vector<std::wstring>{L"A", L"B"}));
    EXPECT_EQ(log.parentPath, nativePath_);
    // Each subkey is opened with the parent's access, here kKeyRead64.
    EXPECT_EQ(log.access, kKeyRead64);
    EXPECT_EQ(log.valuesOfB, (std::vector<std::wstring>{L"ImagePath"}));

    NativeRegistryEx missing(nativePath_ + L"\\Missing", kKeyRead64);
    SubkeyLog none;
    // Unlike forEachValue, a walk over subkeys of an unopened key is expected to return 0 and call
    // nothing.
    EXPECT_EQ(missing.forEachSubkey(recordSubkey, reinterpret_cast<MorbaneCleaner*>(&none)), 0);
    EXPECT_TRUE(none.names.empty());
}

// Runs the value walk as a 32-bit program on 64-bit Windows would: pieces
// that name the system directory reach the callback in their WOW64 form.
class Wow64Flag {
public:
    // Saves the global flag and sets it; the destructor puts the saved value back, also when an
    // ASSERT leaves the test early.
    explicit Wow64Flag(bool value) : saved_(isWow64) { isWow64 = value; }
    ~Wow64Flag() { isWow64 = saved_; }

private:
    bool saved_;
};

std::wstring systemDirectory()
{
    wchar_t buffer[MAX_PATH];
    // The length returned excludes the terminator.
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, length);
}

std::wstring wow64Directory()
{
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemWow64DirectoryW(buffer, MAX_PATH);
    // Empty when the call fails (it returns 0 where there is no WOW64 directory) or the buffer is
    // too small.
    return std::wstring(buffer, length < MAX_PATH ? length : 0);
}

TEST_F(NativeRegistryTest, ThirtyTwoBitViewOffersWow64FormsAndKeepsTheOriginals)
{
    const std::wstring system = systemDirectory();
    const std::wstring wow64 = wow64Directory();
    ASSERT_FALSE(wow64.empty());
    // The test relies on both directories having names of equal length.
    ASSERT_EQ(system.size(), wow64.size());
    // The uppercase form shows that the directory is matched without regard to case: the tool
    // piece is offered in its WOW64 form below.
    std::wstring upper = system;
    for (wchar_t& c : upper)
        c = towupper(c);
    const std::wstring evil = system + L"\\evil.exe";
    const std::wstring tool = upper + L"\\tool.exe";
    // A file under drivers\etc is expected to be offered unchanged in every run, even through the
    // 32-bit view.
    const std::wstring hosts = system + L"\\drivers\\etc\\hosts";
    plant(key_.get(), L"Evil", REG_SZ, utf16(evil + L"|"));
    plant(key_.get(), L"Multi", REG_MULTI_SZ, utf16(tool + L"|" + hosts + L"|" + evil + L"||"));

    // Both lambdas sort, so pieces are compared without regard to the order of values; evil
    // appears twice because Evil and Multi both hold it.
    auto sorted = [](std::vector<std::wstring> pieces) {
        std::sort(pieces.begin(), pieces.end());
        return pieces;
    };
    auto offered = [](const WalkScript& script) {
        std::vector<std::wstring> pieces;
        for (const auto& seen : script.seen)
            pieces.push_back(seen.second);
        std::sort(pieces.begin(), pieces.end());
        return pieces;
    };
    {
        // The 32-bit view alone does not map pieces when the flag says the program is not on
        // 64-bit Windows.
        Wow64Flag flag(false);
        EXPECT_EQ(offered(walk({}, kKeyModify32)), sorted({evil, evil, hosts, tool})) << "not on 64-bit Windows";
    }
    // This flag holds to the end of the test, so the 32-bit walk below sees WOW64 mapping.
    Wow64Flag flag(true);
    EXPECT_EQ(offered(walk({}, kKeyModify64)), sorted({evil, evil, hosts, tool})) << "not through the 64-bit view";

    const std::wstring mappedEvil = wow64 + L"\\evil.exe";
    WalkScript script;
    script.verdicts = {{mappedEvil, kPieceRemove}};
    // Only the mapped form has a verdict, so removing it shows that the callback judged the mapped
    // text.
    script = walk(script, kKeyModify32);
    EXPECT_EQ(offered(script), sorted({mappedEvil, mappedEvil, hosts, wow64 + L"\\tool.exe"}));

    // Evil held only the removed piece, so the value is deleted.
    EXPECT_FALSE(stored(key_.get(), L"Evil"));
    // The kept pieces are written back as they were, not in their WOW64 form.
    EXPECT_EQ(stored(key_.get(), L"Multi"), (StoredValue{REG_MULTI_SZ, utf16(tool + L"|" + hosts + L"||")}));
}

// --- The take-ownership fallback ------------------------------------------

std::wstring securityText(HKEY root, const std::wstring& subPath)
{
    // READ_CONTROL is enough to read the owner and access list, even of a key that denies reading
    // its values.
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subPath.c_str(), 0, READ_CONTROL, &key) != ERROR_SUCCESS)
        return L"(unreadable)";
    UniqueRegistryKey owned(key);
    // A fixed 4096-byte buffer; a larger descriptor makes the read fail and the result
    // "(unreadable)".
    std::vector<BYTE> buffer(4096);
    DWORD size = static_cast<DWORD>(buffer.size());
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    // Every failure gives "(unreadable)" rather than aborting, so comparisons of before and after
    // still run.
    if (RegGetKeySecurity(key, parts, buffer.data(), &size) != ERROR_SUCCESS)
        return L"(unreadable)";
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1, parts, &text, nullptr))
        return L"(unreadable)";
    std::wstring result(text);
    // The SDDL text was allocated by the conversion call and is released with LocalFree.
    LocalFree(text);
    return result;
}

// Makes a key holding one value, C:\inside.exe, then gives it the SDDL's owner and access list and
// checks that KEY_READ is now denied.
void lockKey(const std::wstring& subPath, const wchar_t* sddl)
{
    UniqueRegistryKey key = createWin32Key(subPath);
    plant(key.get(), L"Inside", REG_SZ, utf16(L"C:\\inside.exe|"));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
    // Setting another owner than oneself takes the restore privilege.
    enablePrivilege(kRestorePrivilege);
    const LONG result =
        RegSetKeySecurity(key.get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor);
    // Disabled again before any assertion, so the checks of enabled privileges at the end of each
    // case see it off.
    disablePrivilege(kRestorePrivilege);
    // Freed before the ASSERT below, which could return early.
    LocalFree(descriptor);
    ASSERT_EQ(result, ERROR_SUCCESS);
    HKEY probe = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, subPath.c_str(), 0, KEY_READ, &probe), ERROR_ACCESS_DENIED)
        << "the key must deny reading";
}

bool privilegeEnabled(const wchar_t* name)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    // A fixed 8192-byte buffer; if the token's list is larger the query fails and the function
    // answers false.
    std::vector<BYTE> buffer(8192);
    DWORD size = 0;
    const BOOL read =
        GetTokenInformation(token, TokenPrivileges, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
    // The token is closed before any early return below, so no path leaks it.
    CloseHandle(token);
    LUID luid;
    if (!read || !LookupPrivilegeValueW(nullptr, name, &luid))
        return false;
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
        // LUIDs are compared field by field.
        if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart)
            return (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    // A privilege the token does not hold counts as not enabled.
    return false;
}

// Owner Administrators; exactly Administrators and Local System with full
// access, without inheritance flags.
constexpr const wchar_t* kTakenOver = L"O:BAD:(A;;KA;;;BA)(A;;KA;;;SY)";

// Whether this system opens a key that denies access when asked with backup
// semantics: Windows does for an administrator, Wine ignores the option.
bool backupOpens(const std::wstring& nativePath)
{
    // Both privileges are enabled only while these holders exist; the test later expects them off
    // again.
    const EnabledPrivilege backup(kBackupPrivilege);
    const EnabledPrivilege restore(kRestorePrivilege);
    NativeRegistry key;
    // True only for status 0 from the open with REG_OPTION_BACKUP_RESTORE.
    return key.openWithOptions(nullptr, nativePath, kKeyModify64, REG_OPTION_BACKUP_RESTORE) == 0;
}

bool logged(const LogCapture& log, const std::wstring& record)
{
    const std::vector<std::wstring> records = log.records();
    // A record must match whole, not only start with the text.
    return std::find(records.begin(), records.end(), record) != records.end();
}

// How the object lets go of the locked key: destroyed at the end of its scope, re-opened on
// another path, or closed.
enum class LetGo { Destroy, Reopen, Close };

// A key that denies access is opened with the backup privileges where the
// system grants them; otherwise a key opened to be changed is taken over for
// as long as the object holds it, and only when its security can be read
// first; a key opened only to be read is never taken over. Whatever happens,
// the key's owner and access list are as before once the object lets go.
// The cases run twice, the second time without the backup route, so that the
// take-over is tested also where the system grants backup semantics.
TEST_F(NativeRegistryTest, DeniedKeyIsOpenedOrTakenOverAndGetsItsSecurityBack)
{
    constexpr const wchar_t* kOwnedDenied = L"O:BAD:(D;;KA;;;BA)";
    struct Case {
        const wchar_t* what;
        const wchar_t* sddl;
        ACCESS_MASK access;
        // Whether the key is expected to be taken over when backup semantics do not open it.
        bool takenOver; // without the backup route
        LetGo letGo;
    };
    const Case cases[] = {
        {L"owned by Administrators, everything denied, opened to change", kOwnedDenied, kKeyModify64, true,
         LetGo::Destroy},
        {L"the same, the object re-opened elsewhere", kOwnedDenied, kKeyModify32, true, LetGo::Reopen},
        {L"the same, the object closed", kOwnedDenied, kKeyModify64, true, LetGo::Close},
        {L"the same, opened only to read", kOwnedDenied, kKeyRead64, false, LetGo::Destroy},
        {L"owned by Local System, its security readable, its values not", L"O:SYD:(A;;RCWO;;;BA)(D;;KR;;;BA)",
         kKeyModify64, true, LetGo::Destroy},
        {L"owned by Local System, reading (and its security) denied", L"O:SYD:(D;;KR;;;BA)(A;;WOWD;;;BA)", kKeyModify64,
         false, LetGo::Destroy},
        {L"owned by Local System, everything denied", L"O:SYD:(D;;KA;;;BA)", kKeyModify64, false, LetGo::Destroy},
    };
    // The first pass runs every case with the backup route, the second without it.
    for (size_t index = 0; index < 2 * std::size(cases); ++index) {
        const Case& c = cases[index % std::size(cases)];
        const bool backupRoute = index < std::size(cases);
        SCOPED_TRACE(std::string(c.what, c.what + wcslen(c.what)) + (backupRoute ? "" : ", no backup route"));
        // Held in an optional so that the backup route is withheld only for this iteration.
        std::optional<WithoutBackupRoute> noBackup;
        if (!backupRoute)
            noBackup.emplace();
        LogCapture log;
        // Each iteration locks its own key, Locked0 to Locked13, below the test's key.
        const std::wstring subPath = subPath_ + L"\\Locked" + std::to_wstring(index);
        const std::wstring nativePath = L"\\Registry\\Machine\\" + subPath;
        lockKey(subPath, c.sddl);
        const std::wstring before = securityText(HKEY_LOCAL_MACHINE, subPath);
        NativeRegistry plain;
        // A plain open is expected to fail with the status for a key that denies the access.
        ASSERT_EQ(plain.open(nullptr, nativePath, c.access), static_cast<NTSTATUS>(0xC0000022));
        // Backup counts only in the first pass and only where this system grants it.
        const bool backup = backupRoute && backupOpens(nativePath);
        const bool opens = backup || c.takenOver;
        {
            NativeRegistryEx key(nativePath, c.access);
            ASSERT_EQ(key.opened(), opens);
            EXPECT_EQ(key.handle() != nullptr, opens);
            WalkScript script;
            script.verdicts = {{L"C:\\inside.exe", kPieceRemove}};
            // An opened key is walked and offers its one piece; an unopened one returns 3 and
            // calls nothing.
            EXPECT_EQ(key.forEachValue(scriptedPiece, asCleaner(script)), opens ? 0 : 3);
            EXPECT_EQ(script.seen.size(), opens ? 1u : 0u);
            if (opens) {
                // Removed where the key was opened to be changed.
                ULONG type = 0;
                Bytes data;
                // Opened only to read, the value stays; opened to change, the removed piece
                // deleted it.
                EXPECT_EQ(key.queryValue(L"Inside", type, data),
                          c.access == kKeyRead64 ? 0 : kStatusObjectNameNotFound);
            }
            // While the object holds a taken-over key its security reads exactly kTakenOver; with
            // backup, or when the open failed, it is unchanged.
            EXPECT_EQ(securityText(HKEY_LOCAL_MACHINE, subPath), backup || !opens ? before : kTakenOver);
            if (c.letGo == LetGo::Reopen) {
                // Re-opening on the test's own key releases the locked one, and its security must
                // be back at once.
                ASSERT_EQ(key.open(nullptr, nativePath_, c.access), 0);
                EXPECT_EQ(securityText(HKEY_LOCAL_MACHINE, subPath), before);
            } else if (c.letGo == LetGo::Close) {
                key.close();
                EXPECT_FALSE(key.opened());
                EXPECT_EQ(securityText(HKEY_LOCAL_MACHINE, subPath), before);
            }
        }
        // Once the object is gone, the security must always be as before.
        EXPECT_EQ(securityText(HKEY_LOCAL_MACHINE, subPath), before);
        EXPECT_EQ(plain.open(nullptr, nativePath, c.access), static_cast<NTSTATUS>(0xC0000022))
            << "the key still denies what it denied";
        // No privilege may stay enabled after any case.
        EXPECT_FALSE(privilegeEnabled(kTakeOwnershipPrivilege));
        EXPECT_FALSE(privilegeEnabled(kBackupPrivilege));
        EXPECT_FALSE(privilegeEnabled(kRestorePrivilege));

        // Both INFO records appear exactly when the key was taken over, and never otherwise.
        const bool tookOver = !backup && c.takenOver;
        EXPECT_EQ(logged(log, L"INFO: Registry key taken over until the work on it is done: '" + nativePath + L"'"),
                  tookOver);
        EXPECT_EQ(logged(log, L"INFO: Registry key's owner and access list put back: '" + nativePath + L"'"), tookOver);
        if (!opens) {
            // The warning depends on the access: a read-only open reports denied reading, an open
            // to change reports the unreadable owner and access list.
            const std::wstring warning = c.access == kKeyRead64 ?
                                             L"WARNING: Registry key denies reading, left unchanged: '" :
                                             L"WARNING: Registry key denies reading its owner and access list, "
                                             L"left unchanged: '";
            EXPECT_TRUE(logged(log, warning + nativePath + L"'")) << "records: " << log.records().size();
        }
    }
}

// No error for a key deleted while taken over: there is nothing to put back
// (Windows answers STATUS_KEY_DELETED; Wine lets the write succeed).
TEST_F(NativeRegistryTest, KeyDeletedWhileTakenOverNeedsNothingBack)
{
    const std::wstring subPath = subPath_ + L"\\Gone";
    const std::wstring nativePath = L"\\Registry\\Machine\\" + subPath;
    // The key's owner is Administrators and everything is denied; without the backup route below
    // it must be taken over.
    lockKey(subPath, L"O:BAD:(D;;KA;;;BA)");
    const WithoutBackupRoute noBackup;
    LogCapture log;
    {
        NativeRegistryEx key(nativePath, kKeyModify64);
        ASSERT_TRUE(key.opened());
        ASSERT_TRUE(logged(log, L"INFO: Registry key taken over until the work on it is done: '" + nativePath + L"'"));
        // The key is deleted while the object still holds it taken over.
        ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, subPath.c_str()), ERROR_SUCCESS);
    }
    // Letting go of a deleted key must log no ERROR record.
    for (const std::wstring& record : log.records())
        EXPECT_EQ(record.find(L"ERROR: "), std::wstring::npos) << std::string(record.begin(), record.end());
}

} // namespace
