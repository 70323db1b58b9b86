#include "engine/FileCleaning.h"

#include "base/ScopeGuard.h"
#include "engine/HeldFile.h"
#include "engine/MessageSink.h"
#include "engine/MessageText.h"
#include "engine/MessageTexts.h"
#include "engine/ProcessTable.h"
#include "log/Log.h"
#include "log/LogHex.h"
#include "paths/PathText.h"
#include "rules/DisarmedName.h"
#include "variants/IMorbaneVariant.h"
#include "variants/VariantHandlers.h"

namespace engine {

namespace {

constexpr int kMaxRenameAttempts = 9;

using Tone = MessageSink::Tone;

} // namespace

bool countsAsDisarmed(const std::wstring& name)
{
    return isVirusLikeExtension(extensionOf(lastComponentOf(name)));
}

IMorbaneVariant* firstRecognising(const std::vector<std::unique_ptr<IMorbaneVariant>>& handlers,
                                  streams::FileView* contents, const std::wstring& path)
{
    const size_t found = contents ? firstDetecting(handlers, *contents, path) : kNoVariantHandler;
    return found == kNoVariantHandler ? nullptr : handlers[found].get();
}

FileCleaning cleanOrDisarmFile(IMorbaneVariant* variant, bool actedOnBefore, HeldFile& file, ProcessTable* processes,
                               MessageSink& sink)
{
    FileCleaning outcome;
    const std::wstring path = file.path();
    if (actedOnBefore) {
        if (!file.mayAct())
            return outcome;
        outcome.handled = true;
        outcome.cleaned = true;
    } else if (variant) {
        if (!file.mayAct())
            return outcome;
        variant->setRestoreTarget(&file.restoreTarget());
        ScopeGuard unset([variant] { variant->setRestoreTarget(nullptr); });
        // The bytes judged are the bytes cleaned: the held file, or nothing.
        if (streams::FileView* contents = file.contents()) {
            const HeldFileLoan loan(*variant, contents);
            outcome.cleaned = variant->clean(path, &outcome.hostRestored, &outcome.reserved, &outcome.handled);
            // Only a clean tried now wrote a host: the handler still tells
            // the last file's when nothing could be read.
            outcome.host = variant->restoredHost();
        }
        // A layout may have seen a host before failing its later checks.
        if (!outcome.cleaned && !outcome.handled) {
            outcome.hostRestored = false;
            outcome.reserved = false;
        }
        file.cleaned(*variant, outcome.handled, outcome.hostRestored, outcome.cleaned);
    } else {
        sink.log(kLogError, text::kNoVariantForFile);
    }
    outcome.acted = true;
    if (!outcome.handled) {
        sink.log(kLogInfo, filled(text::kFileNotHandled, {path}));
        return outcome;
    }

    if (processes && !processes->terminate(path))
        sink.log(kLogError, filled(text::kFileProcessesNotEnded, {path}));
    // Also a file whose host was written back, or could not be: the host
    // lives on under its own name, or still inside the disarmed file.
    const bool disarmed = disarmFile(file, sink, outcome);
    if (disarmed && outcome.hostRestored && !outcome.cleaned) {
        sink.show(Tone::Warning, kLogWarning, filled(text::kHostLeftInside, {path, outcome.disarmedPath}));
        return outcome;
    }
    outcome.ok = disarmed;
    return outcome;
}

bool disarmFile(HeldFile& file, MessageSink& sink, FileCleaning& outcome)
{
    const std::wstring path = file.path();
    outcome.disarmedPath = path;
    if (countsAsDisarmed(file.name())) {
        sink.log(kLogInfo, filled(text::kFileKeptItsName, {path}));
        return true;
    }
    if (!file.mayAct())
        return false;
    outcome.renameTried = true;
    std::wstring newPath;
    uint32_t lastError = 0;
    bool securityReset = false;
    for (int attempt = 0; attempt < kMaxRenameAttempts; ++attempt) {
        // The number goes into the bare name: the new name stays in the
        // held folder whatever dots the folders' names hold.
        const std::wstring newName = disarmedName(file.name(), file.drawNumber() & 0xFFFF);
        newPath = file.pathNamed(newName);
        lastError = file.rename(newName);
        if (lastError == 0)
            break;
        if (file.isAccessDenied(lastError)) {
            if (!securityReset) {
                sink.log(kLogInfo, text::kResettingFileSecurity);
                securityReset = true;
                if (!file.resetSecurity())
                    sink.log(kLogError, filled(text::kFileSecurityNotReset, {path}));
            }
            continue;
        }
        // Only a name taken by another file is worth another number.
        if (!file.isNameTaken(lastError))
            break;
    }
    outcome.error = lastError;
    if (file.nameExists()) {
        sink.log(kLogError, filled(text::kDisarmFailed, {path, LogHex(static_cast<int64_t>(lastError)).text()}));
        return false;
    }
    if (lastError == 0) {
        outcome.disarmedPath = newPath;
        outcome.renamed = true;
        sink.log(kLogInfo, filled(text::kFileRenamed, {path, newPath}));
        return true;
    }
    sink.log(kLogWarning, filled(text::kDisarmNotFinished, {path}));
    return false;
}

void tellFileOutcome(MessageSink& sink, const std::wstring& path, bool ok, bool hostRestored)
{
    if (ok && hostRestored)
        sink.show(Tone::Bright, kLogInfo, filled(text::kFileCleaned, {path}));
    else if (ok)
        sink.show(Tone::Plain, L"", filled(text::kFileDisarmed, {path}));
    else if (hostRestored)
        sink.show(Tone::Warning, kLogWarning, filled(text::kFileNotCleanedProperly, {path}));
    else
        sink.log(kLogError, text::kFileNeitherCleanedNorDisarmed);
}

} // namespace engine
