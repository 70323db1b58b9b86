#pragma once
// Which startup entries and services are the threat's, and what the
// Winlogon values are put back to. The file itself is judged by the
// variant handlers; these are the rules around that verdict.

#include <array>
#include <string>
#include <vector>

// Below a user's hive root and below the machine's SOFTWARE key.
constexpr const wchar_t* kRunKeyBelowSoftware = L"Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kWinlogonKeyBelowSoftware = L"Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const wchar_t* kWinlogonKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// The longest Winlogon value that is read, terminator included, and the
// longest separate entry of its data, comma included.
constexpr std::size_t kWinlogonDataChars = 260;
constexpr std::size_t kMaxWinlogonEntry = 260;

// One Winlogon value, checked in table order. An empty default means the
// value must not exist at all.
struct WinlogonRule {
    bool machine; // the machine's hive, else the user's
    const wchar_t* valueName;
    const wchar_t* defaultData;
};

constexpr std::array<WinlogonRule, 3> kWinlogonRules = {{
    {true, L"Userinit", L"%SystemRoot%\\system32\\userinit.exe,"},
    {false, L"Userinit", L""},
    {true, L"Shell", L"explorer.exe"},
}};

// The data differs from the expanded default in any character (exact,
// case-sensitive); with an empty default any data is infected.
bool isInfectedWinlogonData(const std::wstring& data, const std::wstring& expandedDefault);

// The programs named by Winlogon data, as they stand (no expansion, no
// quotes removed). Without a comma the whole data is one entry; otherwise
// each entry that ends with a comma, from the start, stopping at an entry
// shorter than 3 or longer than kMaxWinlogonEntry characters with its comma.
// Text after the last comma is not an entry.
struct WinlogonEntries {
    bool separated = false; // the data holds a comma
    std::vector<std::wstring> entries;
};
WinlogonEntries winlogonEntries(const std::wstring& data);

// The name the infector gives its Run values: eight ASCII letters and
// ".exe", in any letter case. An empty (default) value name is judged by
// its program alone.
bool isDroppedRunValueName(const std::wstring& name);

// A Run value is the threat's when its program is and its name is empty
// or a dropped name.
bool isMaliciousRunEntry(const std::wstring& name, bool programIsMalicious);

// The infector's service names: exactly eight ASCII letters, any case.
bool isEightLetterServiceName(const std::wstring& name);

// The only value of a service key that names its program (case-sensitive).
constexpr const wchar_t* kServiceImageValue = L"ImagePath";
