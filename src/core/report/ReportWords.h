#pragma once
// The words of the report's records, one source for every program that
// writes the report, and the time as the records carry it.

#include <string>

namespace reportword {
constexpr const wchar_t* kDone = L"done";
constexpr const wchar_t* kFailed = L"failed";
// A file found: cleaning restores its host if it carries one, and disarms it.
constexpr const wchar_t* kCleanFile = L"clean";
constexpr const wchar_t* kClean = L"restore-and-disarm";
constexpr const wchar_t* kDisarm = L"disarm";
// The offline program records a file's two steps apart: its host restored,
// then the file disarmed.
constexpr const wchar_t* kRestore = L"restore";
constexpr const wchar_t* kDelete = L"delete";
constexpr const wchar_t* kRepair = L"repair";
constexpr const wchar_t* kStopAndDelete = L"stop-and-delete";
constexpr const wchar_t* kSuspend = L"suspend";
constexpr const wchar_t* kTerminate = L"terminate";
} // namespace reportword

namespace report {

// The local time as "YYYY-MM-DDTHH:MM:SS.mmm", e.g. 2026-12-15T23:40:01.042.
std::wstring timeNow();

} // namespace report
