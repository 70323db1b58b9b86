#pragma once
// The process-wide log and log timestamp, and the start of a record:
//
//   logRecord(kLogInfo) << L"Checking autorun entries..." << L"\r\n";
//
// writes "[2016.02.12 09:05:01.042] - INFO: Checking autorun entries...".

#include "log/LogDateTime.h"
#include "log/LogFile.h"

// Not open until the entry point opens it; lives until the process exits.
extern LogFile theLog;
// Renders the local time when a record starts.
extern const LogDateTime theLogTime;

// Level words, written right after the record's time stamp.
constexpr const wchar_t* kLogInfo = L"INFO: ";
constexpr const wchar_t* kLogWarning = L"WARNING: ";
constexpr const wchar_t* kLogError = L"ERROR: ";

// Writes "[", the time, "] - " and the level word (none by default) to the
// log and returns it for the message pieces. Throws LoggerException when the
// log cannot be written.
ILogger& logRecord(const wchar_t* level = L"");
