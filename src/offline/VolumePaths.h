#pragma once
// Windows paths as the registry names them ("C:\...", "%SystemRoot%\...",
// "\??\C:\...", "\SystemRoot\...") turned into the names below the root
// of the mounted volume.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace offline {

// The variables a Windows path on this volume may use, each with its value
// as a Windows path: the machine's (SystemRoot, ProgramFiles, ...) and, for
// a user's hive, the profile's (USERPROFILE, APPDATA, ...).
class VolumeVariables {
public:
    // systemRoot: "X:\Windows" as the SOFTWARE hive names it.
    explicit VolumeVariables(const std::wstring& systemRoot);
    // The same with the profile folder of one user (a Windows path).
    VolumeVariables forProfile(const std::wstring& profile) const;

    const std::wstring& systemRoot() const { return systemRoot_; }
    // "X:", the volume's own drive.
    std::wstring drive() const { return systemRoot_.substr(0, 2); }

    // The text with every %NAME% that names a variable replaced by its value
    // (names without regard to case; unknown ones stay); nothing when the
    // result would be longer than a path buffer, as the system call refuses.
    std::optional<std::wstring> expand(const std::wstring& text) const;

private:
    void set(const std::wstring& name, const std::wstring& value);

    std::wstring systemRoot_;
    std::vector<std::pair<std::wstring, std::wstring>> values_;
};

// The names below the volume root that the Windows path leads to, ".."
// resolved without leaving the root; nothing for a path on another drive,
// a network or device path, or a relative path other than the system
// folder's own forms ("system32\...", "\SystemRoot\...").
std::optional<std::vector<std::wstring>> volumeNames(const std::wstring& windowsPath, const VolumeVariables& variables);

// The Windows path of names below the root: "C:\Users\alice".
std::wstring windowsPathOf(const std::vector<std::wstring>& names, const VolumeVariables& variables);

} // namespace offline
