// The one place that judges a file, and what the cleaning phase does to a
// malicious one: restore its host, end its processes, disarm it by renaming.

#include "cleaner/MorbaneCleaner.h"

#include "cleaner/DisarmedName.h"
#include "log/ConsoleColor.h"
#include "log/ConsoleMessages.h"
#include "log/LogHex.h"
#include "platform/FileSecurity.h"
#include "platform/FileTests.h"
#include "platform/ImagePath.h"
#include "platform/PathText.h"
#include "variants/IMorbaneVariant.h"

#include <cstdint>
#include <regex>

namespace {

// Each attempt draws a fresh number, so at most nine different names are tried before disarmFile
// gives up on the file.
constexpr int kMaxRenameAttempts = 9;
constexpr uint32_t kErrorAccessDenied = 5;
// The rename does not replace: another file already bears the drawn name.
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorAlreadyExists = 183;

// Zero counts as retryable only so that disarmFile's loop is entered with lastError at 0; a
// successful rename breaks out inside the loop. Any other error ends the attempts at once.
bool isRetriedRenameError(uint32_t error)
{
    return error == 0 || error == kErrorAccessDenied || error == kErrorFileExists || error == kErrorAlreadyExists;
}

} // namespace

// Asks the variants in order and keeps the first whose detect accepts the path in currentVariant,
// for cleanOrDisarmFile to use. Null entries are skipped, and currentVariant is cleared first so
// that a miss leaves no variant from an earlier file.
bool MorbaneCleaner::findVariant(const std::wstring& path)
{
    currentVariant = nullptr;
    for (const std::unique_ptr<IMorbaneVariant>& variant : variants) {
        if (variant && variant->detect(path)) {
            currentVariant = variant.get();
            return true;
        }
    }
    return false;
}

// A path that is not an existing file, or whose extension isVirusLikeExtension accepts, is judged
// not malicious without asking any variant.
bool MorbaneCleaner::isMaliciousFile(const std::wstring& path)
{
    if (!isExistingFile(path))
        return false;
    if (isVirusLikeExtension(extensionOf(path)))
        return false;
    return findVariant(path);
}

// An empty entry name leaves the verdict to the file alone. Otherwise the whole name must also be
// eight ASCII letters and .exe in any case: 'AbcdEfgh.EXE' matches, 'abc1defg.exe' does not.
bool MorbaneCleaner::isMaliciousRunEntry(const std::wstring& entryName, const std::wstring& imagePath)
{
    const bool malicious = isMaliciousFile(imagePath);
    if (!malicious || entryName.empty())
        return malicious;
    static const std::wregex droppedName(L"[a-zA-Z]{8}\\.exe", std::regex::ECMAScript | std::regex::icase);
    return std::regex_match(entryName, droppedName);
}

// The path goes through extractImagePath before it is judged. Returns false only in the detection
// phase, for a malicious file, which makes walkPath stop.
bool MorbaneCleaner::processFile(const std::wstring& path)
{
    const std::wstring file = extractImagePath(path);
    if (!isMaliciousFile(file))
        return true;
    if (detectionPhase) {
        status = kThreatFound;
        logLine(kLogWarning, L"Found malicious file during detection: '" + file + L"'");
        return false;
    }

    const bool ok = cleanOrDisarmFile(file);
    // hostRestored comes from the variant's clean: a restored host plus a successful disarm reads
    // as cleaned, and a restored host with a failed disarm as not cleaned properly.
    if (ok && hostRestored) {
        consoleAndLogLine(ConsoleHandler::kBrightWhite, kLogInfo, L"File cleaned: '" + file + L"'");
    } else if (ok) {
        plainLine(L"Malware's file disarmed: '" + file + L"'.");
    } else if (hostRestored) {
        consoleAndLogLine(ConsoleHandler::kYellow, kLogWarning, L"File couldn't be cleaned properly: '" + file + L"'");
    } else {
        logLine(kLogError, L"Couldn't either disinfect file and disarm it!");
    }
    // In the cleaning phase the walk goes on whatever happened to the file.
    return true;
}

// Relies on isMaliciousFile having just set currentVariant for this same path; the variant is used
// once and then cleared. Its clean fills hostRestored, variantReserved and handled, and a file it
// did not handle is left untouched.
bool MorbaneCleaner::cleanOrDisarmFile(const std::wstring& path)
{
    bool handled = false;
    if (currentVariant) {
        const bool cleaned = currentVariant->clean(path, &hostRestored, &variantReserved, &handled);
        // A layout may have seen a host before failing its later checks.
        if (!cleaned && !handled) {
            hostRestored = false;
            variantReserved = false;
        }
        currentVariant = nullptr;
    } else {
        logLine(kLogError, L"VCDF01: Consistency!");
    }
    if (!handled) {
        logLine(kLogInfo,
                L"File couldn't be processed properly. Most likely it's not malicious: [" + path + L"]. Leaving it.");
        return false;
    }

    // A failure to end the processes is only logged; the rename is still tried.
    if (!handleMalwareProcesses(ProcessAction::Terminate, path.c_str()))
        logLine(kLogError, L"Couldn't terminate specified malicious process: '" + path + L"'");
    // Also a file whose host was written back: the host lives on under its
    // own name.
    return disarmFile(path);
}

// A file whose extension isVirusLikeExtension accepts is not renamed and counts as processed. Any
// other file is renamed to a name from disarmedName, built from a drawn number.
bool MorbaneCleaner::disarmFile(const std::wstring& path)
{
    const bool renameNeeded = !isVirusLikeExtension(extensionOf(path));
    std::wstring newName;
    uint32_t lastError = 0;
    if (renameNeeded) {
        int attempts = 0;
        bool permissionsReset = false;
        // E.g. the first rename fails with 5: security is reset once and another name is drawn,
        // while a later 5 only draws again. An error outside isRetriedRenameError, or the ninth
        // failure, ends the loop with that error kept in lastError.
        while (isRetriedRenameError(lastError) && attempts < kMaxRenameAttempts) {
            ++attempts;
            // The mask keeps the number in 0..65535, whatever drawNumber returns.
            newName = disarmedName(path, disarmSystem.drawNumber() & 0xFFFF);
            lastError = disarmSystem.rename(path, newName);
            if (lastError == 0)
                break;
            if (lastError == kErrorAccessDenied && !permissionsReset) {
                logLine(kLogInfo, kResettingFileSecurityText);
                permissionsReset = true;
                if (!disarmSystem.resetSecurity(path))
                    logLine(kLogError, kFileSecurityResetFailedText + path + L"'");
            }
        }
    }

    // Failure is judged by the file still standing under its old name, whatever the last rename
    // returned.
    if (renameNeeded && isExistingFile(path)) {
        logRecord(kLogError) << L"Failed to disarm the following file: '" << path << L"'. ("
                             << LogHex(static_cast<int64_t>(lastError)) << L"\r\n";
        return false;
    }
    if (renameNeeded && lastError == 0) {
        logLine(kLogInfo, L"Processed malware's file from: [" + path + L"] to: [" + newName + L"]");
        return true;
    }
    if (!renameNeeded) {
        logLine(kLogInfo, L"Processed malware's file: [" + path + L"]");
        return true;
    }
    // Reached when the old path is gone but the last rename reported an error, so the file's new
    // name is not known.
    logRecord(kLogWarning) << L"Couldn't process malware's file after disinfection properly. File: " << path
                           << L"\r\n";
    return false;
}
