// The registry areas' loops over a fake key: what is read, changed, told
// and returned for a Run key's values, a Winlogon value and a service.

#include "engine/RegistryAreas.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/tests/EngineFakes.h"
#include "paths/NativeRegistryPieces.h"
#include "report/ReportWords.h"

namespace {

using engine::RegistryValue;
using engine::WinlogonChange;
using enginetest::FakeKey;
using enginetest::FakeScan;
using enginetest::FakeSink;
using Lines = std::vector<std::wstring>;

// kBad is the only path any FakeScan here is told is malicious, and its file name matches the
// value name abcdefgh.exe used below. kClean and kOther are never marked malicious.
const std::wstring kBad = L"C:\\Users\\u\\AppData\\abcdefgh.exe";
const std::wstring kClean = L"C:\\Tools\\tool.exe";
const std::wstring kOther = L"C:\\Tools\\other.exe";

// The multi flag picks both the registry type and how joinValuePieces joins the pieces, so a
// value's data always matches its type.
RegistryValue stringsValue(const std::wstring& name, const Lines& pieces, bool multi)
{
    return RegistryValue{name, multi ? engine::kRegistryMultiString : engine::kRegistryString,
                         joinValuePieces(pieces, multi)};
}

// Each case puts an Updater value, whose single piece is kBad, before a value named like the
// threat's file. It sets how the fake key answers the set or delete call (changeFails) and the
// finish call (finished). It then checks the requests recorded, the value left behind and the
// ValueChange returned.
TEST(RunKey, ValuesLosingPiecesAreRewrittenOrDeleted)
{
    struct Case {
        const char* what;
        bool cleaning;
        RegistryValue value;
        engine::RegistryChange changeFails;
        engine::RegistryChange finished;
        // Requests are recorded in call order, e.g. "set abcdefgh.exe" then "finish"; an empty
        // list means the key was never asked to change.
        Lines changes;                      // asked of the key
        std::optional<RegistryValue> after; // the value afterwards (nothing: deleted)
        std::optional<engine::ValueChange> told;
    };
    // A default RegistryChange stands for success; failing results are spelled out as {false,
    // code}.
    const engine::RegistryChange ok;
    // mixed has kBad between two clean pieces, so a rewrite must keep kClean and kOther in order.
    // only has just kBad, so removing it leaves nothing, and the value is deleted instead of
    // rewritten.
    const RegistryValue mixed = stringsValue(L"abcdefgh.exe", {kClean, kBad, kOther}, true);
    const RegistryValue only = stringsValue(L"abcdefgh.exe", {kBad}, false);
    const Case cases[] = {
        {"a threat's piece among clean ones: rewritten without it", true, mixed, ok, ok,
         Lines{L"set abcdefgh.exe", L"finish"}, stringsValue(L"abcdefgh.exe", {kClean, kOther}, true),
         engine::ValueChange{L"abcdefgh.exe", false, ok}},
        {"only the threat's pieces: deleted", true, only, ok, ok, Lines{L"delete abcdefgh.exe", L"finish"},
         std::nullopt, engine::ValueChange{L"abcdefgh.exe", true, ok}},
        {"the rewrite fails: told with the system's error",
         true,
         mixed,
         {false, 5},
         ok,
         Lines{L"set abcdefgh.exe", L"finish"},
         mixed,
         engine::ValueChange{L"abcdefgh.exe", false, {false, 5}}},
        {"the key's changes do not take effect",
         true,
         only,
         ok,
         {false, 0},
         Lines{L"delete abcdefgh.exe", L"finish"},
         std::nullopt,
         engine::ValueChange{L"abcdefgh.exe", true, {false, 0}}},
        {"detection changes nothing", false, mixed, ok, ok, Lines{}, mixed, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKey key;
        // Updater comes first, so its autorun line is the first one logged.
        key.values = {stringsValue(L"Updater", {kBad}, false), c.value};
        key.changeFails = c.changeFails;
        key.finished = c.finished;
        FakeScan scan;
        scan.malicious = {kBad};
        FakeSink sink;
        // The result holds one ValueChange for each value changed or tried. When the rewrite fails
        // the data stays as it was, but finish is still asked. When finish fails, the told change
        // carries finish's result even though the set or delete itself worked.
        const std::vector<engine::ValueChange> told = engine::checkRunKey(key, c.cleaning, scan, sink);
        EXPECT_EQ(key.changes, c.changes);
        // Updater names the threat's program, but under another name: kept.
        ASSERT_NE(key.find(L"Updater"), nullptr);
        const RegistryValue* after = key.find(L"abcdefgh.exe");
        ASSERT_EQ(after != nullptr, c.after.has_value());
        if (after) {
            EXPECT_EQ(after->type, c.after->type);
            EXPECT_EQ(after->data, c.after->data);
        }
        // With cleaning false the vector stays empty, even though the value still holds the
        // threat's piece.
        ASSERT_EQ(told.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(told[0].name, c.told->name);
            EXPECT_EQ(told[0].deleted, c.told->deleted);
            EXPECT_EQ(told[0].made.ok, c.told->made.ok);
            EXPECT_EQ(told[0].made.error, c.told->made.error);
        }
        // One finding, on the key, whatever became of the change.
        ASSERT_EQ(scan.findings.size(), 1u);
        // Only the value named like the threat's file yields a finding; Updater's kBad piece is
        // logged but recorded nowhere.
        EXPECT_EQ(scan.findings[0].key, key.shown);
        EXPECT_EQ(scan.findings[0].value, L"abcdefgh.exe");
        EXPECT_EQ(sink.lines.front(), L"INFO: Autorun entry: [Updater] = '" + kBad + L"'");
    }
}

TEST(RunKey, UnreadValuesAndUnjudgedPiecesStayAsTheyAre)
{
    FakeKey key;
    key.values = {stringsValue(L"abcdefgh.exe", {kBad}, false), stringsValue(L"qwertyui.exe", {kBad, kOther}, true),
                  RegistryValue{L"zxcvbnma.exe", engine::kRegistryString, {0, 0, 'x', 0}}};
    // An unreadable value is skipped whole. Pieces listed in key.unjudged never reach the scan, so
    // qwertyui.exe's kBad survives and only kOther is judged and logged.
    key.unreadable = {L"abcdefgh.exe"};
    key.unjudged = {kBad};
    FakeScan scan;
    scan.malicious = {kBad};
    FakeSink sink;
    EXPECT_TRUE(engine::checkRunKey(key, true, scan, sink).empty());
    EXPECT_TRUE(key.changes.empty());
    EXPECT_EQ(scan.judged, Lines{kOther});
    // Data that starts with a zero character has no pieces.
    EXPECT_EQ(sink.lines, Lines{L"INFO: Autorun entry: [qwertyui.exe] = '" + kOther + L"'"});
}

TEST(RunKey, ALongValueIsToldAndItsUnjudgedRestKept)
{
    // pieces ends up with kMaxJudgedPieces + 2 entries: kBad, the clean copies, then kBad. The
    // last clean copy and the final kBad lie past the judged pieces.
    Lines pieces(kMaxJudgedPieces, kClean);
    pieces.push_back(kBad); // past the pieces judged
    pieces.insert(pieces.begin(), kBad);
    FakeKey key;
    key.values = {stringsValue(L"abcdefgh.exe", pieces, true)};
    FakeScan scan;
    scan.malicious = {kBad};
    FakeSink sink;
    const std::vector<engine::ValueChange> told = engine::checkRunKey(key, true, scan, sink);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].deleted);
    // The too-long warning is logged before any autorun line of the pieces.
    EXPECT_EQ(sink.lines.front(), L"WARNING: Registry value [" + key.shown +
                                      L"\\abcdefgh.exe] is too long: judged on its first 16 pieces and 4096 "
                                      L"characters");
    // kept is pieces without its leading kBad. It is rebuilt as the judged survivors, then the
    // unjudged tail (one clean piece and the final kBad), which is written back untouched.
    Lines kept(pieces.begin() + 1, pieces.end() - 2);
    kept.push_back(pieces[pieces.size() - 2]);
    kept.push_back(kBad);
    EXPECT_EQ(key.values[0].data, joinValuePieces(kept, true));
}

// kShell has default data, so an infected Shell is restored. kUserUserinit has an empty default,
// so an infected Userinit is deleted.
const WinlogonRule kShell = {true, L"Shell", L"explorer.exe"};
const WinlogonRule kUserUserinit = {false, L"Userinit", L""};

TEST(WinlogonKey, InfectedValuesAreRestoredOrDeletedAndTheOutcomeTold)
{
    // expected is the default data passed to checkWinlogonValue, data becomes the value's first
    // piece, and lastLine is the final log line expected (nullptr: the last line must be the
    // first).
    struct Case {
        const char* what;
        const WinlogonRule* rule;
        std::wstring expected;
        std::wstring data;
        bool cleaning;
        engine::RegistryChange changeFails;
        WinlogonChange change;
        Lines changes;
        const wchar_t* lastLine;
    };
    const engine::RegistryChange ok;
    const Case cases[] = {
        {"clean", &kShell, L"explorer.exe", L"explorer.exe", true, ok, WinlogonChange::None, {}, nullptr},
        {"infected with a default: restored",
         &kShell,
         L"explorer.exe",
         L"explorer.exe," + kBad,
         true,
         ok,
         WinlogonChange::Restore,
         {L"set Shell", L"finish"},
         L"WARNING: Restored probably malicious Winlogon value [Shell]"},
        {"infected without a default: deleted",
         &kUserUserinit,
         L"",
         kBad,
         true,
         ok,
         WinlogonChange::Delete,
         {L"delete Userinit", L"finish"},
         L"WARNING: Deleted infected Winlogon value [Userinit]"},
        {"the restore fails",
         &kShell,
         L"explorer.exe",
         kBad,
         true,
         {false, 5},
         WinlogonChange::Restore,
         {L"set Shell", L"finish"},
         L"ERROR: Couldn't restore probably malicious Winlogon value [Shell]"},
        {"the delete fails",
         &kUserUserinit,
         L"",
         kBad,
         true,
         {false, 5},
         WinlogonChange::Delete,
         {L"delete Userinit", L"finish"},
         L"ERROR: Coulnd't delete infected Winlogon value [Userinit]"},
        {"detection changes nothing",
         &kShell,
         L"explorer.exe",
         kBad,
         false,
         ok,
         WinlogonChange::Found,
         {},
         L"WARNING: Found infected Winlogon value [Shell]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKey key;
        // A zero character ends the data judged.
        key.values = {stringsValue(c.rule->valueName, {c.data, L"ignored"}, true)};
        // The snapshot lets every case that must not change the value compare its bytes
        // afterwards.
        const RegistryValue before = key.values[0];
        key.changeFails = c.changeFails;
        FakeScan scan;
        scan.malicious = {kBad};
        FakeSink sink;
        const engine::WinlogonOutcome outcome =
            engine::checkWinlogonValue(key, *c.rule, c.expected, c.cleaning, scan, sink);
        EXPECT_EQ(outcome.readError, 0u);
        EXPECT_EQ(outcome.change, c.change);
        EXPECT_EQ(key.changes, c.changes);
        // made.ok is true whenever nothing was asked of the key; otherwise it follows changeFails,
        // e.g. {false, 5} for "the restore fails".
        EXPECT_EQ(outcome.made.ok, c.changeFails.ok || c.changes.empty());
        EXPECT_EQ(outcome.made.error, c.changeFails.error);
        EXPECT_EQ(sink.lines.back(), c.lastLine ? std::wstring(c.lastLine) : sink.lines.front());
        // Every non-clean case records one finding, including a failed change and detection.
        EXPECT_EQ(scan.findings.size(), c.change == WinlogonChange::None ? 0u : 1u);
        const RegistryValue* after = key.find(c.rule->valueName);
        // Only a restore that worked leaves the default as a plain string, and only a delete that
        // worked removes the value; every other case keeps the exact bytes from before.
        if (c.change == WinlogonChange::Restore && c.changeFails.ok) {
            EXPECT_EQ(after->data, joinValuePieces({c.expected}, false));
        } else if (c.change == WinlogonChange::Delete && c.changeFails.ok) {
            EXPECT_EQ(after, nullptr);
        } else {
            ASSERT_NE(after, nullptr);
            EXPECT_EQ(after->data, before.data);
        }
    }
}

TEST(WinlogonKey, AValueNotReadIsNotJudged)
{
    FakeKey key;
    key.values = {
        RegistryValue{L"Shell", engine::kRegistryString, std::vector<std::uint8_t>(kWinlogonDataChars * 2 + 2, 'a')}};
    FakeScan scan;
    FakeSink sink;
    EXPECT_EQ(engine::checkWinlogonValue(key, kShell, L"explorer.exe", true, scan, sink).readError, FakeKey::kMoreData);
    // Userinit does not exist in the key, so the read reports kMissing, and nothing is logged,
    // changed or found for either value.
    EXPECT_EQ(engine::checkWinlogonValue(key, kUserUserinit, L"", true, scan, sink).readError, FakeKey::kMissing);
    EXPECT_TRUE(sink.lines.empty() && key.changes.empty() && scan.findings.empty());
    // At the limit the value is read.
    key.values[0].data.resize(kWinlogonDataChars * 2);
    EXPECT_EQ(engine::checkWinlogonValue(key, kShell, L"explorer.exe", true, scan, sink).readError, 0u);
}

// Records each queued service name in call order, keeping duplicates, so a test can see a service
// queued twice.
class FakeQueue : public engine::ServiceQueue {
public:
    void queue(const std::wstring& name) override { queued.push_back(name); }
    Lines queued;
};

TEST(ServiceKey, OnlyImagePathIsJudgedAndAServiceFoundIsQueued)
{
    struct Case {
        const char* what;
        bool cleaning;
        bool queuedOnce;
        Lines queued;
        std::size_t findings;
    };
    // In detection nothing is queued and both kBad pieces give findings. Without the once flag
    // each piece queues the service again. With it, the second piece is logged but neither judged
    // nor found, giving one finding.
    const Case cases[] = {
        {"detection queues nothing", false, false, {}, 2},
        {"each piece queues it again", true, false, {L"Abcdefgh", L"Abcdefgh"}, 2},
        {"queued once, the later pieces only logged", true, true, {L"Abcdefgh"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKey key;
        key.shown = L"\\Registry\\Machine\\System\\ControlSet001\\services\\Abcdefgh";
        // The value spelled imagepath holds kOther and is never judged, since scan.judged holds
        // only kBad copies. Description is ignored too.
        key.values = {stringsValue(L"imagepath", {kOther}, false), stringsValue(L"ImagePath", {kBad, kBad}, true),
                      stringsValue(L"Description", {kOther}, false)};
        FakeScan scan;
        scan.malicious = {kBad};
        FakeSink sink;
        FakeQueue queue;
        engine::examineService(key, L"Abcdefgh", c.cleaning, c.queuedOnce, scan, sink, reportword::kDelete, queue);
        EXPECT_EQ(queue.queued, c.queued);
        EXPECT_EQ(scan.judged, Lines(c.findings, kBad));
        ASSERT_EQ(scan.findings.size(), c.findings);
        EXPECT_EQ(scan.findings[0].key, key.shown);
        // The action written on the finding is the word passed to examineService.
        EXPECT_EQ(std::wstring(scan.findings[0].action), reportword::kDelete);
        // examineService never asks the key itself for a change; removal goes only through the
        // queue.
        EXPECT_TRUE(key.changes.empty());
        const std::wstring checking = L"INFO: Checking service: 'Abcdefgh' (ImagePath: '" + kBad + L"')";
        // The checking line appears once per ImagePath piece in every case, even when the second
        // piece is not judged.
        EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), checking), 2);
    }
}

TEST(ServiceKey, ACutImagePathIsToldAndUnjudgedPiecesAreNot)
{
    FakeKey key;
    // Both values exceed kMaxJudgedPieces, but only ImagePath's length is warned of. Every piece
    // is kOther and listed as unjudged, so nothing reaches the scan or the queue.
    key.values = {stringsValue(L"DependOnService", Lines(kMaxJudgedPieces + 1, kOther), true),
                  stringsValue(L"ImagePath", Lines(kMaxJudgedPieces + 1, kOther), true)};
    key.unjudged = {kOther};
    FakeScan scan;
    FakeSink sink;
    FakeQueue queue;
    engine::examineService(key, L"Abcdefgh", true, true, scan, sink, reportword::kDelete, queue);
    // Nothing of another value is judged: nothing to tell.
    EXPECT_EQ(sink.lines, Lines{L"WARNING: Registry value [" + key.shown +
                                L"\\ImagePath] is too long: judged on its first 16 pieces and 4096 characters"});
    EXPECT_TRUE(scan.judged.empty() && queue.queued.empty());
}

} // namespace
