// The restore and the disarm over fake held files: every branch of what
// cleaning does to a malicious file, and the lines it writes.

#include "engine/FileCleaning.h"

#include <gtest/gtest.h>

#include "engine/tests/EngineFakes.h"
#include "rules/DisarmedName.h"

namespace {

using engine::cleanOrDisarmFile;
using engine::FileCleaning;
using enginetest::FakeHeldFile;
using enginetest::FakeProcesses;
using enginetest::FakeSink;
using enginetest::FakeVariant;
using Lines = std::vector<std::wstring>;

// The held path every fixture starts from; its name has one extension, so the disarmed name below
// shows where the drawn number goes.
const std::wstring kPath = L"C:\\Incoming\\app.exe";
// The fake's first drawn number is 0x10000 + 42 and only its low 16 bits count, so 42 is written
// as four decimal digits before the first extension of the bare name, and ".virus" is added at the
// end.
const std::wstring kDisarmed = L"C:\\Incoming\\app-0042.exe.virus";

// Fresh fakes for one test, in their default state: the file is unchanged, readable and renames at
// once, and the handler succeeds and restores a host.
struct Cleaning {
    FakeHeldFile file{kPath};
    FakeVariant variant;
    FakeProcesses processes;
    FakeSink sink;

    // Runs the cleaning and then reports its outcome to the sink, so the lines checked include the
    // "shown" verdict the user sees as well as the log lines.
    FileCleaning clean(bool actedOnBefore = false)
    {
        // A file already acted on through another name is passed with no handler, so it can only
        // be disarmed.
        const FileCleaning outcome =
            cleanOrDisarmFile(actedOnBefore ? nullptr : &variant, actedOnBefore, file, &processes, sink);
        engine::tellFileOutcome(sink, file.path(), outcome.ok, outcome.hostRestored);
        return outcome;
    }
};

TEST(FileCleaning, RestoredHostThenDisarmedThroughTheHeldFile)
{
    Cleaning run;
    const FileCleaning outcome = run.clean();
    EXPECT_TRUE(outcome.ok && outcome.acted && outcome.handled && outcome.cleaned && outcome.hostRestored);
    EXPECT_TRUE(outcome.renameTried && outcome.renamed);
    ASSERT_TRUE(outcome.host);
    EXPECT_EQ(outcome.host->path, L"host.exe");
    EXPECT_EQ(outcome.disarmedPath, kDisarmed);
    EXPECT_EQ(outcome.error, 0u);
    // The handler cleaned the held bytes into the held folder, and was let
    // go of both afterwards.
    EXPECT_EQ(run.variant.cleanedPath, kPath);
    // Both pointers were captured inside clean, so these prove what the handler held while
    // cleaning, not what it holds afterwards.
    EXPECT_EQ(run.variant.lentFile, run.file.contents());
    EXPECT_EQ(run.variant.lentTarget, &run.file.restoreTarget());
    // The fake stores the flags in the order handled, hostRestored, cleaned.
    EXPECT_EQ(run.file.toldCleaned, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(run.file.renames, Lines{L"app-0042.exe.virus"});
    EXPECT_EQ(run.file.looks, 2); // before the restore and before the rename
    // The held path's process is ended once, before the rename.
    EXPECT_EQ(run.processes.ended, Lines{kPath});
    EXPECT_EQ(run.sink.lines, (Lines{L"INFO: Processed malware's file from: [" + kPath + L"] to: [" + kDisarmed + L"]",
                                     L"shown INFO: File cleaned: '" + kPath + L"'"}));
}

TEST(FileCleaning, MalwareAloneIsOnlyDisarmed)
{
    Cleaning run;
    // With no host, restoredHost gives nothing, and the verdict line names the file disarmed
    // rather than cleaned.
    run.variant.host = false;
    const FileCleaning outcome = run.clean();
    EXPECT_TRUE(outcome.ok && outcome.handled && outcome.renamed);
    EXPECT_FALSE(outcome.hostRestored);
    EXPECT_EQ(run.sink.lines.back(), L"shown Malware's file disarmed: '" + kPath + L"'.");
}

TEST(FileCleaning, HostFoundButNotWrittenStaysInsideTheDisarmedFile)
{
    Cleaning run;
    // The handler still reports a host restored but fails, so restoredHost gives nothing; the file
    // is still disarmed, and the warning points at the disarmed copy that holds the host.
    run.variant.succeeds = false;
    const FileCleaning outcome = run.clean();
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.renamed && outcome.hostRestored);
    EXPECT_FALSE(outcome.host);
    EXPECT_EQ(run.sink.lines, (Lines{L"INFO: Processed malware's file from: [" + kPath + L"] to: [" + kDisarmed + L"]",
                                     L"shown WARNING: The host program couldn't be restored from '" + kPath +
                                         L"'. The original program is still inside '" + kDisarmed +
                                         L"'; run the cleaner on that file to restore it.",
                                     L"shown WARNING: File couldn't be cleaned properly: '" + kPath + L"'"}));
}

TEST(FileCleaning, DisarmFailedKeepsTheSystemError)
{
    Cleaning run;
    run.variant.host = false;
    // 32 is neither the taken nor the denied error, so no retry follows; the log shows it as eight
    // hex digits, 00000020.
    run.file.renameErrors = {32};
    const FileCleaning outcome = run.clean();
    EXPECT_FALSE(outcome.ok || outcome.renamed);
    EXPECT_TRUE(outcome.renameTried);
    EXPECT_EQ(outcome.error, 32u);
    EXPECT_EQ(outcome.disarmedPath, kPath);
    EXPECT_EQ(run.file.renames.size(), 1u); // not worth another number
    EXPECT_EQ(run.sink.lines, (Lines{L"ERROR: Failed to disarm the following file: '" + kPath + L"'. (00000020",
                                     L"ERROR: Couldn't either disinfect file and disarm it!"}));
}

TEST(FileCleaning, FileGoneAfterAFailedRenameIsNotCalledDisarmed)
{
    Cleaning run;
    run.variant.host = false;
    // A rename that fails and leaves the name gone gets the warning about processing after
    // disinfection instead of the disarm failure.
    run.file.renameErrors = {2};
    // The fake only marks the name gone after a successful rename, so the test sets it by hand.
    run.file.nameGone = true;
    EXPECT_FALSE(run.clean().ok);
    EXPECT_EQ(run.sink.lines.front(),
              L"WARNING: Couldn't process malware's file after disinfection properly. File: " + kPath);
}

TEST(FileCleaning, ReplacedSinceTheLookIsLeftAlone)
{
    Cleaning run;
    // The first look before acting fails, so the handler, the process table and the rename are
    // never reached.
    run.file.unchanged = false;
    const FileCleaning outcome = run.clean();
    EXPECT_FALSE(outcome.ok || outcome.acted || outcome.handled || outcome.renameTried);
    EXPECT_FALSE(run.variant.cleanedPath);
    EXPECT_TRUE(run.file.renames.empty());
    EXPECT_TRUE(run.processes.ended.empty());
    EXPECT_EQ(run.sink.lines, Lines{L"ERROR: Couldn't either disinfect file and disarm it!"});
}

TEST(FileCleaning, HardLinkOfAFileActedOnIsOnlyDisarmed)
{
    Cleaning run;
    // Passing true gives no handler, which unlike the missing handler below is not a fault.
    const FileCleaning outcome = run.clean(true);
    EXPECT_TRUE(outcome.ok && outcome.acted && outcome.handled && outcome.renamed);
    EXPECT_FALSE(outcome.hostRestored || outcome.host);
    EXPECT_FALSE(run.variant.cleanedPath);
    EXPECT_EQ(run.sink.lines.back(), L"shown Malware's file disarmed: '" + kPath + L"'.");
}

TEST(FileCleaning, NoLayoutFittedLeavesTheFile)
{
    Cleaning run;
    // The handler claims no layout, so the test expects neither a process ended nor a rename: the
    // file is taken as likely not malicious and left.
    run.variant.handles = false;
    run.variant.succeeds = false;
    const FileCleaning outcome = run.clean();
    EXPECT_TRUE(outcome.acted);
    EXPECT_FALSE(outcome.ok || outcome.handled || outcome.hostRestored || outcome.renameTried);
    EXPECT_TRUE(run.processes.ended.empty());
    EXPECT_EQ(run.sink.lines.front(), L"INFO: File couldn't be processed properly. Most likely it's not malicious: [" +
                                          kPath + L"]. Leaving it.");
}

TEST(FileCleaning, UnreadableFileIsNotCleaned)
{
    Cleaning run;
    // With no contents the handler is never called.
    run.file.readable = false;
    const FileCleaning outcome = run.clean();
    EXPECT_FALSE(outcome.handled || outcome.hostRestored);
    EXPECT_FALSE(run.variant.cleanedPath);
    // No host of its own, whatever the handler wrote for the file before.
    EXPECT_FALSE(outcome.host);
}

TEST(FileCleaning, MissingHandlerIsAFault)
{
    FakeHeldFile file(kPath);
    FakeSink sink;
    // No handler while not acted on before is the consistency fault; the null process table is
    // never used.
    EXPECT_FALSE(cleanOrDisarmFile(nullptr, false, file, nullptr, sink).ok);
    EXPECT_EQ(sink.lines.front(), L"ERROR: VCDF01: Consistency!");
}

TEST(FileCleaning, ProcessesNotEndedAreLoggedAndTheFileDisarmed)
{
    Cleaning run;
    // The fake still records the path; a process left running is logged but does not stop the
    // disarm or fail the outcome.
    run.processes.endable = false;
    EXPECT_TRUE(run.clean().ok);
    EXPECT_EQ(run.sink.lines.front(), L"ERROR: Couldn't terminate specified malicious process: '" + kPath + L"'");
}

TEST(Disarm, NameThatCountsAsDisarmedIsKept)
{
    // A name already counted as disarmed is reported as processed without any look or rename.
    FakeHeldFile file(L"C:\\Incoming\\app.exe.virus");
    FakeSink sink;
    FileCleaning outcome;
    EXPECT_TRUE(engine::disarmFile(file, sink, outcome));
    EXPECT_FALSE(outcome.renameTried);
    EXPECT_EQ(outcome.disarmedPath, file.path());
    EXPECT_EQ(file.looks, 0);
    EXPECT_EQ(sink.lines, Lines{L"INFO: Processed malware's file: [C:\\Incoming\\app.exe.virus]"});
}

TEST(Disarm, NumberGoesIntoTheBareNameWhateverDotsTheFoldersHold)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* disarmed;
    };
    // Dots in folder names never count as an extension; a bare name without one gets the number
    // just before ".virus".
    const Case cases[] = {
        {L"C:\\tools.old\\tool", L"C:\\tools.old\\tool-0042.virus"},
        {L"C:\\a.b\\c.d\\app.exe", L"C:\\a.b\\c.d\\app-0042.exe.virus"},
        {L"C:\\x\\tool", L"C:\\x\\tool-0042.virus"},
    };
    for (const Case& c : cases) {
        FakeHeldFile file(c.path);
        FakeSink sink;
        FileCleaning outcome;
        EXPECT_TRUE(engine::disarmFile(file, sink, outcome)) << c.path;
        EXPECT_EQ(outcome.disarmedPath, c.disarmed);
        ASSERT_EQ(file.renames.size(), 1u);
        // The rename is given only the new last component, never a full path.
        EXPECT_EQ(file.renames[0], lastComponentOf(c.disarmed));
    }
}

TEST(Disarm, TakenNameDrawsAnotherNumberNineTimesAtMost)
{
    FakeHeldFile file(kPath);
    FakeSink sink;
    FileCleaning outcome;
    // Twenty taken answers are more than enough to see the limit: nine attempts, numbers 42 to 50,
    // then failure with the taken error kept.
    file.renameErrors.assign(20, FakeHeldFile::kTaken);
    EXPECT_FALSE(engine::disarmFile(file, sink, outcome));
    ASSERT_EQ(file.renames.size(), 9u);
    EXPECT_EQ(file.renames[0], L"app-0042.exe.virus");
    EXPECT_EQ(file.renames[8], L"app-0050.exe.virus");
    EXPECT_EQ(outcome.error, FakeHeldFile::kTaken);
    // A taken name never leads to resetting the access list.
    EXPECT_EQ(file.resets, 0);

    FakeHeldFile second(kPath);
    // Two taken answers, then success on the third number drawn, 44.
    second.renameErrors = {FakeHeldFile::kTaken, FakeHeldFile::kTaken};
    FileCleaning done;
    EXPECT_TRUE(engine::disarmFile(second, sink, done));
    EXPECT_EQ(done.disarmedPath, L"C:\\Incoming\\app-0044.exe.virus");
}

TEST(Disarm, DeniedRenameOpensTheAccessListOnceAndRetries)
{
    for (const bool resettable : {true, false}) {
        FakeHeldFile file(kPath);
        FakeSink sink;
        FileCleaning outcome;
        file.resettable = resettable;
        // Three denials: the first one causes the single reset, and each retry draws a new number,
        // so the fourth rename succeeds with 45.
        file.renameErrors = {FakeHeldFile::kDenied, FakeHeldFile::kDenied, FakeHeldFile::kDenied};
        EXPECT_TRUE(engine::disarmFile(file, sink, outcome));
        EXPECT_EQ(file.renames.size(), 4u);
        EXPECT_EQ(file.resets, 1);
        Lines expected{L"INFO: File has altered default NTFS permissions. Resetting them to Administrators and SYSTEM "
                       L"full access"};
        // A failed reset is logged, but the retries go on regardless.
        if (!resettable)
            expected.push_back(L"ERROR: Couldn't reset file's permissions to administrators: '" + kPath + L"'");
        expected.push_back(L"INFO: Processed malware's file from: [" + kPath +
                           L"] to: [C:\\Incoming\\app-0045.exe.virus]");
        EXPECT_EQ(sink.lines, expected);
    }
}

TEST(Disarm, FileReplacedBeforeTheRenameIsNotRenamed)
{
    FakeHeldFile file(kPath);
    FakeSink sink;
    FileCleaning outcome;
    // The look before the rename fails, so nothing is renamed or logged.
    file.unchanged = false;
    EXPECT_FALSE(engine::disarmFile(file, sink, outcome));
    EXPECT_TRUE(file.renames.empty());
    EXPECT_TRUE(sink.lines.empty());
}

TEST(FileVerdict, DisarmedNamesAndTheFirstHandler)
{
    EXPECT_TRUE(engine::countsAsDisarmed(L"app.exe.virus"));
    // A suffix of ".virus" followed by digits also counts.
    EXPECT_TRUE(engine::countsAsDisarmed(L"C:\\x\\app.virus1"));
    // Only the last component is judged, so a folder named ".virus" does not count.
    EXPECT_FALSE(engine::countsAsDisarmed(L"C:\\x.virus\\app"));
    EXPECT_FALSE(engine::countsAsDisarmed(L"app.exe"));

    std::vector<std::unique_ptr<IMorbaneVariant>> handlers;
    // Null entries are skipped; the fake's detect always answers yes, so the second handler is
    // chosen.
    handlers.push_back(nullptr);
    handlers.push_back(std::make_unique<FakeVariant>());
    streams::FileView none{fileio::FileHandle(nullptr)};
    EXPECT_EQ(engine::firstRecognising(handlers, &none, kPath), handlers[1].get());
    // With no view to read, no handler is chosen.
    EXPECT_EQ(engine::firstRecognising(handlers, nullptr, kPath), nullptr);
}

} // namespace
