#pragma once
// The texts the cleaner writes to its console and log, each defined once
// for both programs. A "{}" is where engine::filled puts a value, left to
// right. The texts are the program's own, kept as they stand (typing slips
// included: logs are read by tools that match them).

namespace engine::text {

// clang-format off

// The phases and the areas, in their order.
inline constexpr const wchar_t* kCleaningPhase             = L"CLEANING";
inline constexpr const wchar_t* kCheckingServices          = L"Checking installed services...";
inline constexpr const wchar_t* kCheckingAutorunEntries    = L"Checking autorun entries...";
inline constexpr const wchar_t* kCheckingWinlogonEntries   = L"Checking winlogon entries...";

// Run values: value name, program's path; folder; key, value.
inline constexpr const wchar_t* kAutorunEntry              = L"Autorun entry: [{}] = '{}'";
inline constexpr const wchar_t* kAutorunValueFound         = L"Found infected autorun value [{}]";
inline constexpr const wchar_t* kAutorunValueDeleted       = L"Deleted infected autorun value [{}]";
inline constexpr const wchar_t* kAutorunFolderMarked       = L"Autorun's image base path has been marked for further scanning: '{}'";
// Key, value name, at most so many pieces, at most so many characters.
inline constexpr const wchar_t* kValueTooLong              = L"Registry value [{}\\{}] is too long: judged on its first {} pieces and {} characters";

// Winlogon values: key, value name, data; value name; entry; folder.
inline constexpr const wchar_t* kWinlogonKeyNotOpened      = L"VCCW01: {}";
inline constexpr const wchar_t* kWinlogonValueNotRead      = L"VCCW02: {}";
inline constexpr const wchar_t* kWinlogonValueData         = L"Winlogon value's data: path:[{}\\{}], data: [{}]";
inline constexpr const wchar_t* kWinlogonValueFound        = L"Found infected Winlogon value [{}]";
inline constexpr const wchar_t* kWinlogonSeparatedEntry    = L"Checking winlogon's separated entry: [{}]";
inline constexpr const wchar_t* kWinlogonFolderMarked      = L"Winlogon image's base path marked for further scanning: '{}'";
inline constexpr const wchar_t* kWinlogonValueDeleted      = L"Deleted infected Winlogon value [{}]";
inline constexpr const wchar_t* kWinlogonValueNotDeleted   = L"Coulnd't delete infected Winlogon value [{}]";
inline constexpr const wchar_t* kWinlogonValueRestored     = L"Restored probably malicious Winlogon value [{}]";
inline constexpr const wchar_t* kWinlogonValueNotRestored  = L"Couldn't restore probably malicious Winlogon value [{}]";

// Services: name, program's path; name; folder.
inline constexpr const wchar_t* kCheckingService           = L"Checking service: '{}' (ImagePath: '{}')";
inline constexpr const wchar_t* kServiceFound              = L"Found infected service [{}]";
inline constexpr const wchar_t* kServiceQueued             = L"Service [{}] has been added for delayed removal.";
inline constexpr const wchar_t* kServiceFolderMarked       = L"Service's image base path has been marked for further scanning: '{}'";
inline constexpr const wchar_t* kServiceDeleted            = L"Deleted malware's service [{}]";
inline constexpr const wchar_t* kServiceNotDeleted         = L"Couldn't delete malware's service [{}]";

// The walks: a folder or file's path.
inline constexpr const wchar_t* kPredefinedPath            = L"Predefined path: '{}'";
inline constexpr const wchar_t* kScanningPredefinedFolder  = L"Scanning predefined directory: ({})";
inline constexpr const wchar_t* kCheckingPath              = L"Checking path: '{}'";
inline constexpr const wchar_t* kProcessingFile            = L"Processing file: '{}";
inline constexpr const wchar_t* kLinkNotFollowed           = L"Skipping a link (reparse point), not followed: '{}'";
inline constexpr const wchar_t* kFolderTooDeep             = L"Folder nested too deep, not walked: '{}'";
inline constexpr const wchar_t* kGivenPathNotScanned       = L"Scanning of provided path has failed: '{}'";
inline constexpr const wchar_t* kMarkedPathNotScanned      = L"Scanning one of the previously gathered paths has failed.";
inline constexpr const wchar_t* kScanningPath              = L"Scanning of: '{}'";
inline constexpr const wchar_t* kInfectedFilesFound        = L"Infected files have been found.";

// A malicious file: its path; the new path; the system error (hex).
inline constexpr const wchar_t* kFileFound                 = L"Found malicious file during detection: '{}'";
inline constexpr const wchar_t* kFileCleaned               = L"File cleaned: '{}'";
inline constexpr const wchar_t* kFileDisarmed              = L"Malware's file disarmed: '{}'.";
inline constexpr const wchar_t* kFileNotCleanedProperly    = L"File couldn't be cleaned properly: '{}'";
inline constexpr const wchar_t* kFileNeitherCleanedNorDisarmed = L"Couldn't either disinfect file and disarm it!";
inline constexpr const wchar_t* kNoVariantForFile          = L"VCDF01: Consistency!";
inline constexpr const wchar_t* kFileNotHandled            = L"File couldn't be processed properly. Most likely it's not malicious: [{}]. Leaving it.";
inline constexpr const wchar_t* kFileProcessesNotEnded     = L"Couldn't terminate specified malicious process: '{}'";
inline constexpr const wchar_t* kHostLeftInside            = L"The host program couldn't be restored from '{}'. The original program is still inside '{}'; run the cleaner on that file to restore it.";
inline constexpr const wchar_t* kFileKeptItsName           = L"Processed malware's file: [{}]";
inline constexpr const wchar_t* kFileRenamed               = L"Processed malware's file from: [{}] to: [{}]";
inline constexpr const wchar_t* kDisarmFailed              = L"Failed to disarm the following file: '{}'. ({}";
inline constexpr const wchar_t* kDisarmNotFinished         = L"Couldn't process malware's file after disinfection properly. File: {}";
inline constexpr const wchar_t* kResettingFileSecurity     = L"File has altered default NTFS permissions. Resetting them to Administrators and SYSTEM full access";
inline constexpr const wchar_t* kFileSecurityNotReset      = L"Couldn't reset file's permissions to administrators: '{}'";

// clang-format on

} // namespace engine::text
