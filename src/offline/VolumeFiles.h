#pragma once
// The Windows volume as the offline program reaches it: every name looked
// up in a folder held open, without regard to letter case when the exact
// name is missing (as Windows matches names, whatever the mount does), and
// no link on the volume ever followed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/FileIo.h"

namespace offline {

class FolderListings;

// A folder or file held open, with the path it was reached by (the volume
// root and the names as they are on the disk, '/'-separated).
struct HeldFolder {
    fileio::UniqueFile folder;
    std::wstring path;
};

// A regular file held open for reading together with the folder it lies in,
// so that every later action reaches this file in this folder.
struct HeldFile {
    fileio::UniqueFile folder;
    fileio::UniqueFile file;
    std::wstring folderPath;
    std::wstring name; // as on the disk
    std::wstring path() const { return folderPath + L"/" + name; }
};

// The name of the entry of the folder that matches name: the exact name when
// it exists, else the first entry whose name is equal without regard to
// letter case (from listings, when given, which read each folder once).
// Nothing when there is none, or name is not a bare name.
std::optional<std::wstring> entryNamed(fileio::FileHandle folder, const std::wstring& name,
                                       FolderListings* listings = nullptr);

// What an entry of a folder is, never through a link.
enum class EntryKind { Missing, File, Folder, Link, Other };
EntryKind kindOf(fileio::FileHandle folder, const std::wstring& name);

// The subfolder name of the folder, held open; refuses a link. Null folder
// on failure.
HeldFolder openSubfolder(const HeldFolder& parent, const std::wstring& name);

// The folder that the names lead to from start, each matched as entryNamed
// does; a link anywhere on the way fails.
std::optional<HeldFolder> openFolderPath(const HeldFolder& start, const std::vector<std::wstring>& names,
                                         FolderListings* listings = nullptr);

// The regular file at names (the last one the file's name) below start, held
// open with its folder; nothing for a link, a folder, a device or a pipe.
// Files and folders are opened without updating their access times where
// the system allows it (O_NOATIME): a look changes nothing.
std::optional<HeldFile> openFilePath(const HeldFolder& start, const std::vector<std::wstring>& names,
                                     FolderListings* listings = nullptr);

// The same folder opened again (its own descriptor), for an owner that
// outlives the original.
HeldFolder duplicate(const HeldFolder& folder);

// The bare names of the folder's entries, sorted, "." and ".." left out.
// A name that is not valid UTF-8 has no wide form to be reached by: it is
// left out, and its bytes go to notUtf8 when given.
std::vector<std::wstring> listFolder(fileio::FileHandle folder, std::vector<std::string>* notUtf8 = nullptr);

// A name's bytes as they may be shown: valid UTF-8 as it is, every other
// byte as "<0xNN>".
std::wstring shownRawName(const std::string& raw);

// The device of an open folder or file, to keep walks on one file system.
uint64_t deviceOf(fileio::FileHandle handle);

} // namespace offline
