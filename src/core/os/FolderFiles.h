#pragma once
// Files made, renamed and removed inside a folder that is held open, so
// that a folder swapped for a link, or renamed away, between the look and
// the action cannot redirect them. Names are bare (no separator) and are
// looked up in the held folder only; nothing here follows a link in the
// last component. Handles are those of FileIo.h and are closed by
// closeFile / UniqueFile.

#include <cstdint>
#include <string>

#include "os/FileIo.h"

namespace fileio {

// Which file an open handle is: the volume and the file's number on it.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

bool identityOf(FileHandle handle, FileIdentity& identity);

// Whether a link as the folder's own last component is followed: only for
// a folder the user named (a scan root); any other link is refused.
enum class FolderLink { Refuse, Follow };

// Opens the folder at path for creating files in it. Null when it cannot
// be opened, is not a directory, or is a link (reparse point) under Refuse.
FileHandle openFolder(const std::wstring& path, FolderLink link = FolderLink::Refuse);

// Whether the last component of path is a link (a reparse point on
// Windows), by name. A second opinion beside what an open handle says:
// Wine opens the target of a link even when told not to follow it.
bool isLinkByName(const std::wstring& path);

// What a bare name in the folder is (a link counts by what it points to,
// as the Windows attributes report it).
enum class FolderEntry { None, File, Directory };
FolderEntry entryIn(FileHandle folder, const std::wstring& name);

// Creates the new file `name` in the folder for reading and writing; never
// opens or replaces an existing one. Null on failure (isNameTaken(lastError())
// when the name exists).
FileHandle createFileIn(FileHandle folder, const std::wstring& name);

// Renames the file `file`, made by createFileIn as `from` in the folder,
// to `to` in the same folder without replacing anything.
bool renameIn(FileHandle folder, FileHandle file, const std::wstring& from, const std::wstring& to);

// The same by a hard link and the removal of the old name, the form used
// where the system has no rename that refuses to replace (POSIX only).
// False when either step fails; the file then keeps its old name (and the
// new one as well where that cannot be taken back either).
bool renameByLink(FileHandle folder, FileHandle file, const std::wstring& from, const std::wstring& to);

// Removes the file `file` made by createFileIn as `name`; a file that now
// bears the name but is not `file` is left alone.
bool removeCreated(FileHandle folder, FileHandle file, const std::wstring& name);

// Writes the file's data through to the disk.
bool flushFile(FileHandle file);

// The error of a create or rename refused because the name exists.
bool isNameTaken(uint32_t error);

} // namespace fileio
