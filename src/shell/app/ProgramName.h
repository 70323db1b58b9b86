#pragma once
// The two pieces of the log file's name.

#include <windows.h>

#include <string>

// The running executable's file name with its extension and without its
// directory (e.g. cleaner.exe); empty when its path has no '\'.
std::wstring moduleFileName();

// The file name part of a full path: everything after the last '\'; empty
// when there is none.
std::wstring fileNameOfPath(const std::wstring& path);

// Local time and process id as "%04d%02d%02d.%02d%02d%02d.%d".
std::wstring logFileStamp();
std::wstring formatLogFileStamp(const SYSTEMTIME& localTime, DWORD processId);
