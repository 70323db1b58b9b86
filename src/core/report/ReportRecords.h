#pragma once
// The report's records: plain values in, one JSON object (one line, ending
// in "\n") out. A run writes a start record, one record per finding and per
// action, and a summary record last; every record has "type" and "time".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace report {

// Where the cleaner found or did something.
enum class Area { File, RunValue, WinlogonValue, Service, Process };

const char* areaName(Area area);

struct StartRecord {
    std::wstring time;
    std::wstring program;
    std::wstring version;
    // Empty for "unknown" (written as null).
    std::wstring osVersion;
    bool wow64 = false;
    std::wstring machineGuid;
    std::wstring computerName;
    std::vector<std::wstring> options;
    std::vector<std::wstring> paths;
};

struct RestoredHostInfo {
    std::wstring path;
    uint64_t size = 0;
    // Lower-case hexadecimal.
    std::string sha256;
};

// A finding (isAction false) or an action. Empty texts and unset optionals
// are left out of the line.
struct EventRecord {
    std::wstring time;
    bool isAction = false;
    Area area = Area::File;
    // The file, or the program a value, service or process names.
    std::wstring path;
    // The registry key and value of a Run or Winlogon value; the value's
    // name is written with the key, also when it is empty (the unnamed one).
    std::wstring key;
    std::wstring value;
    // The service's name.
    std::wstring name;
    std::optional<uint32_t> pid;
    // "basic", "H/I", "J" or "K" for a file one handler recognised.
    std::wstring variant;
    // What was done or, for a finding, what the cleaning phase does to it.
    std::wstring action;
    // Of an action: "done", "failed" or "skipped" (not done in this mode).
    std::wstring result;
    std::optional<RestoredHostInfo> host;
    std::wstring disarmedName;
    std::optional<uint32_t> error;
};

// The summary's figures.
struct Figures {
    uint64_t filesExamined = 0;
    // Recognised by a handler: infected, malware only, or not told apart
    // (detection alone, or a file no layout fitted).
    uint64_t filesMalicious = 0;
    uint64_t filesInfected = 0;
    uint64_t filesMalwareOnly = 0;
    uint64_t hostsRestored = 0;
    uint64_t hostsNotRestored = 0;
    uint64_t filesDisarmed = 0;
    uint64_t startupValuesRemoved = 0;
    uint64_t startupValuesRepaired = 0;
    uint64_t servicesRemoved = 0;
    uint64_t processesEnded = 0;
    uint64_t errors = 0;
    // Names met in a walk that could not be judged (offline: not valid
    // UTF-8, so that no wide form reaches them).
    uint64_t filesNotExamined = 0;
};

struct SummaryRecord {
    std::wstring time;
    Figures figures;
    // The run only looked (it changed nothing): the figures of actions
    // count what would have been done.
    bool detectOnly = false;
    uint64_t milliseconds = 0;
    int32_t exitCode = 0;
};

std::string startLine(const StartRecord& record);
std::string eventLine(const EventRecord& record);
std::string summaryLine(const SummaryRecord& record);

} // namespace report
