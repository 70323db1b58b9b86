#pragma once
// Switches single privileges of the process token on and off. Windows only.

#include <string>

constexpr const wchar_t* kDebugPrivilege = L"SeDebugPrivilege";
constexpr const wchar_t* kTakeOwnershipPrivilege = L"SeTakeOwnershipPrivilege";
constexpr const wchar_t* kBackupPrivilege = L"SeBackupPrivilege";
constexpr const wchar_t* kRestorePrivilege = L"SeRestorePrivilege";
constexpr const wchar_t* kShutdownPrivilege = L"SeShutdownPrivilege";

// True when the privilege is now enabled in the process token; false also
// when the token does not hold it at all.
bool enablePrivilege(const std::wstring& name);

// True when the privilege is now disabled. It stays disabled even if it was
// enabled before the matching enablePrivilege.
bool disablePrivilege(const std::wstring& name);

// Keeps a privilege enabled until disable() or the end of the guard.
class EnabledPrivilege {
public:
    explicit EnabledPrivilege(const wchar_t* name) : name_(name), enabled_(enablePrivilege(name)) { }
    ~EnabledPrivilege() { disable(); }
    EnabledPrivilege(const EnabledPrivilege&) = delete;
    EnabledPrivilege& operator=(const EnabledPrivilege&) = delete;

    bool enabled() const { return enabled_; }
    void disable()
    {
        if (enabled_)
            disablePrivilege(name_);
        enabled_ = false;
    }

private:
    const wchar_t* name_;
    bool enabled_;
};
