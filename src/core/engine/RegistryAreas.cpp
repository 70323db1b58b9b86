/*
 * Reads the startup values of a registry key, splits each into pieces, has each piece judged
 * through the steps of StartupAreas, and rewrites or deletes what cleaning drops. checkRunKey
 * lists the key's values, reads them by index, collects a ValueChange for each value that lost a
 * piece, and then calls finishChanges once, folding its outcome into every change. examineService
 * judges only the ImagePath values and hands a threat's service to the ServiceQueue, leaving the
 * key as it is. checkWinlogonValue reads one value by its name, judges its first piece, and
 * deletes or restores it, finishing the key's changes at once.
 */
#include "engine/RegistryAreas.h"

#include <new>
#include <optional>

#include "engine/MessageSink.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "log/Log.h"
#include "paths/NativeRegistryPieces.h"

namespace engine {

namespace {

// A value judged on its first pieces only.
void tellCut(MessageSink& sink, const ListedValuesKey& key, const RegistryValue& value, const JudgedPieces& found)
{
    // cut is set when findJudgedPieces stopped before the end of the data; the warning gives both
    // limits, kMaxJudgedPieces and kMaxJudgedChars.
    if (found.cut)
        sink.log(kLogWarning,
                 filled(text::kValueTooLong, {key.shownPath(), value.name, std::to_wstring(kMaxJudgedPieces),
                                              std::to_wstring(kMaxJudgedChars)}));
}

// A change that was made still fails when the key's changes do not take
// effect.
RegistryChange takenEffect(const RegistryChange& made, const RegistryChange& finished)
{
    // A failed change keeps its own error; a made one takes the finish's outcome, so made {true,
    // 0} with finished {false, 5} gives {false, 5}.
    return made.ok ? finished : made;
}

// The value with its dropped pieces gone: deleted when nothing is kept.
ValueChange changeValue(ListedValuesKey& key, const RegistryValue& value, const JudgedPieces& found,
                        const std::vector<PieceOutcome>& outcomes, bool keptAny)
{
    ValueChange change;
    change.name = value.name;
    change.deleted = !keptAny;
    if (!keptAny) {
        // deleteValue and setValue act on the value the key read last, so this must run before
        // checkRunKey reads the next value.
        change.made = key.deleteValue();
        return change;
    }
    // A second copy of a value as large as the registry allows may not fit:
    // the value then stays as it is.
    std::vector<std::uint8_t> bytes;
    // Only the rewrite's own allocation is caught; the value is then left unchanged and the change
    // fails with the key's out-of-memory error.
    try {
        bytes = rewriteValuePieces(value.data.data(), value.data.size(), found, outcomes,
                                   value.type == kRegistryMultiString);
    } catch (const std::bad_alloc&) {
        change.made = RegistryChange{false, key.outOfMemory()};
        return change;
    }
    change.made = key.setValue(value.type, bytes);
    return change;
}

} // namespace

bool runPieceJudged(ListedValuesKey& key, const std::wstring& valueName, const std::wstring& piece, bool cleaning,
                    StartupScan& scan, MessageSink& sink)
{
    // No program means the piece is not judged at all, so it is kept.
    const std::optional<std::wstring> program = key.programIn(valueName, piece);
    if (!program)
        return false;
    // The finding carries only the key's path; runPieceDropped fills its area, value, path and
    // action.
    report::EventRecord finding;
    finding.key = key.shownPath();
    return runPieceDropped(valueName, *program, cleaning, scan, sink, std::move(finding));
}

std::vector<ValueChange> checkRunKey(ListedValuesKey& key, bool cleaning, StartupScan& scan, MessageSink& sink)
{
    std::vector<ValueChange> changes;
    // The names are listed before any value is read or changed, so a deletion does not shift the
    // indexes read below.
    const std::size_t count = key.listValues();
    for (std::size_t index = 0; index < count; ++index) {
        const std::optional<RegistryValue> value = key.value(index);
        // A value that cannot be read is neither judged nor changed.
        if (!value)
            continue;
        const JudgedPieces found = findJudgedPieces(value->data.data(), value->data.size());
        // A value with no judged pieces gets no warning and no change.
        if (found.pieces.empty())
            continue;
        tellCut(sink, key, *value, found);
        // The pieces not listed are kept as stored.
        bool keptAny = found.restByte < value->data.size();
        bool dropped = false;
        std::vector<PieceOutcome> outcomes(found.pieces.size());
        for (std::size_t i = 0; i < found.pieces.size(); ++i) {
            // runPieceDropped returns true only while cleaning, so in detection dropped stays
            // false and no change is made.
            if (!runPieceJudged(key, value->name, pieceText(value->data.data(), found.pieces[i]), cleaning, scan,
                                sink)) {
                keptAny = true;
                continue;
            }
            // Only dropped pieces are marked; the others keep the default outcome and are written
            // back as stored.
            outcomes[i].kind = PieceOutcome::Dropped;
            dropped = true;
        }
        if (dropped)
            changes.push_back(changeValue(key, *value, found, outcomes, keptAny));
    }
    // With no change, finishChanges is not called and the key stays untouched.
    if (changes.empty())
        return changes;
    // One finish for all the changes: on a hive it writes the whole key, and a failure there fails
    // every change made before it.
    const RegistryChange finished = key.finishChanges();
    for (ValueChange& change : changes)
        change.made = takenEffect(change.made, finished);
    return changes;
}

bool servicePieceJudged(ListedValuesKey& key, const std::wstring& name, const std::wstring& piece, bool cleaning,
                        StartupScan& scan, MessageSink& sink, const wchar_t* action, ServiceQueue& queue)
{
    const std::optional<std::wstring> image = key.programIn(name, piece);
    if (!image)
        return false;
    report::EventRecord finding;
    finding.key = key.shownPath();
    finding.action = action;
    if (!serviceFound(name, *image, cleaning, scan, sink, std::move(finding)))
        return false;
    if (cleaning)
        queue.queue(name);
    return true;
}

void examineService(ListedValuesKey& key, const std::wstring& name, bool cleaning, bool queuedOnce, StartupScan& scan,
                    MessageSink& sink, const wchar_t* action, ServiceQueue& queue)
{
    // queued spans all the ImagePath values, so once the service is queued the pieces of later
    // values are also only logged.
    bool queued = false;
    const std::size_t count = key.listValues();
    for (std::size_t index = 0; index < count; ++index) {
        const std::optional<RegistryValue> value = key.value(index);
        // The name is compared exactly, letter case included.
        if (!value || value->name != kServiceImageValue)
            continue;
        const JudgedPieces found = findJudgedPieces(value->data.data(), value->data.size());
        tellCut(sink, key, *value, found);
        for (const PieceSpan& span : found.pieces) {
            const std::wstring piece = pieceText(value->data.data(), span);
            // With the service already queued, a piece is logged but not judged again, so it
            // records no second finding and queues nothing more.
            if (queued) {
                if (const std::optional<std::wstring> image = key.programIn(name, piece))
                    sink.log(kLogInfo, filled(text::kCheckingService, {name, *image}));
                continue;
            }
            queued =
                servicePieceJudged(key, name, piece, cleaning, scan, sink, action, queue) && cleaning && queuedOnce;
        }
    }
}

WinlogonOutcome checkWinlogonValue(NamedValueKey& key, const WinlogonRule& rule, const std::wstring& expected,
                                   bool cleaning, StartupScan& scan, MessageSink& sink)
{
    WinlogonOutcome outcome;
    RegistryValue value;
    // The limit is in bytes, two for each character; longer data gives a read error and nothing is
    // judged.
    outcome.readError = key.readValue(rule.valueName, kWinlogonDataChars * sizeof(char16_t), value);
    if (outcome.readError != 0)
        return outcome;
    // Used as stored, up to its first zero character (an expandable string
    // is not expanded).
    const std::vector<std::wstring> pieces = splitValuePieces(value.data.data(), value.data.size());
    // Empty data gives an empty string, which is judged like any other.
    const std::wstring data = pieces.empty() ? std::wstring() : pieces[0];
    report::EventRecord finding;
    finding.key = key.shownPath();
    outcome.change = judgeWinlogonValue(rule, data, expected, cleaning, scan, sink, std::move(finding));
    // None and Found change nothing, so the key is not finished and nothing is told.
    if (outcome.change != WinlogonChange::Delete && outcome.change != WinlogonChange::Restore)
        return outcome;
    outcome.made = outcome.change == WinlogonChange::Delete ?
                       key.deleteValue() :
                       key.setValue(kRegistryString, joinValuePieces({expected}, false));
    // The finish runs at once, so the outcome told also covers whether the change took effect.
    outcome.made = takenEffect(outcome.made, key.finishChanges());
    tellWinlogonChange(sink, rule, outcome.change, outcome.made.ok);
    return outcome;
}

} // namespace engine
