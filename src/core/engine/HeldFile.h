#pragma once
// The malicious file a verdict was given on, as each program holds it: the
// file and its folder open from the look on, so that the host is written
// into that folder and the rename happens in it whatever the names show
// meanwhile. The engine acts on the file through this interface only.

#include <cstdint>
#include <string>

class IMorbaneVariant;
class RestoreTarget;
namespace streams {
class FileView;
}

namespace engine {

class HeldFile {
public:
    virtual ~HeldFile() = default;

    // How the file is shown (console, log, report).
    virtual const std::wstring& path() const = 0;
    // The one name the file bears in the held folder.
    virtual const std::wstring& name() const = 0;
    // The path the file shows once renamed to newName in the held folder.
    virtual std::wstring pathNamed(const std::wstring& newName) const = 0;

    // Whether the file may still be acted on (still the file and the
    // folder looked at); false after logging why not. Asked before the
    // restore and before the rename.
    virtual bool mayAct() = 0;
    // The held file's bytes, which the handler judged; null when they
    // cannot be read.
    virtual streams::FileView* contents() = 0;
    // Where the handler writes the host: the held folder.
    virtual RestoreTarget& restoreTarget() = 0;
    // Told once the handler's clean is over, before the disarm (handled: a
    // layout fitted; hostRestored: a host was found; cleaned: and written).
    virtual void cleaned(const IMorbaneVariant& variant, bool handled, bool hostRestored, bool cleaned) { }

    // Renames the held file to newName in the held folder without replacing
    // another file; 0, or the system's error.
    virtual uint32_t rename(const std::wstring& newName) = 0;
    // A rename error that another number may avoid: the name is taken.
    virtual bool isNameTaken(uint32_t error) const = 0;
    // A rename error that opening the file's access list may cure.
    virtual bool isAccessDenied(uint32_t error) const = 0;
    // Opens up the file's access list; true on success.
    virtual bool resetSecurity() = 0;
    // Something bears the file's name in the held folder.
    virtual bool nameExists() const = 0;
    // A fast-changing number, drawn for every rename attempt.
    virtual uint32_t drawNumber() = 0;
};

} // namespace engine
