// The Run values of the machine and of every loaded user hive, and the
// Winlogon values Userinit and Shell.

#include "cleaner/MorbaneCleaner.h"

// Still to be built: while detectionPhase is true set status to 0 for a
// malicious entry and change nothing; afterwards delete or restore it and
// append the directory of its program to additionalPaths. Once built, drop
// startupAreasExamined (MorbaneCleaner.h) and its two uses.
void MorbaneCleaner::checkAutorunEntries() {}

// Still to be built, as checkAutorunEntries.
void MorbaneCleaner::checkWinlogonEntries() {}
