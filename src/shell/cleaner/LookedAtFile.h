#pragma once
// The file a verdict was given on and the folder it lies in, both held open
// from the look to the last action on the file, so that every action (the
// host written beside it, the rename, the access-list reset) reaches that
// file and that folder even when their names have been given to others.
// The file is always opened relative to the held folder by one name and
// never through a link. Windows only.

#include "os/HandlesWin.h"
#include "os/FolderFiles.h"
#include "streams/FileView.h"

#include <cstdint>
#include <memory>
#include <string>

class LookedAtFile {
public:
    enum class Look {
        Held,
        // The file is a link (reparse point), or the name now names another
        // file than the one listed: left alone.
        Link,
        // The file or its folder could not be opened; see error().
        NotOpened,
    };

    // A file named by a path (the command line, a registry value): its
    // folder is opened once by that path, as the system opens a path it is
    // given (a link on the way is followed); the file relative to it.
    explicit LookedAtFile(const std::wstring& path);

    // A file a walk listed: `name` exactly as listed in `folder` (the walk's
    // own handle, duplicated here); path is how it is shown. listedId is the
    // number the listing gave (0: none); another file under the name counts
    // as a link.
    LookedAtFile(HANDLE folder, const std::wstring& name, const std::wstring& path, uint64_t listedId);

    const std::wstring& path() const { return path_; }
    // The one name the file is opened by in its folder.
    const std::wstring& name() const { return name_; }
    Look look() const { return look_; }
    uint32_t error() const { return error_; }
    HANDLE file() const { return file_.get(); }
    HANDLE folder() const { return folder_.get(); }
    // Which file it is (valid when Held or Link).
    const fileio::FileIdentity& identity() const { return fileIdentity_; }

    // The name still names the held file in the held folder, and, for a
    // file named by a path, that path's folder is still the held folder.
    bool unchanged() const;

    // Something bears the name in the held folder.
    bool nameExists() const;

    // The held file opened again through its handle with the access (DELETE,
    // WRITE_DAC); empty, with the system error in GetLastError, on failure.
    UniqueKernelHandle reopen(DWORD access) const;

    // The held file's bytes, for the handlers' detect and clean: the held
    // file opened again through its handle to read its data (never by its
    // name), once, and kept as long as the look. Null when there is no held
    // file or it cannot be read.
    streams::FileView* contents();

private:
    void openFile(uint64_t listedId);

    std::wstring path_;
    std::wstring name_;
    // Empty for a file a walk listed: its folder has no path of its own.
    std::wstring folderPath_;
    Look look_ = Look::NotOpened;
    uint32_t error_ = 0;
    UniqueKernelHandle file_;
    UniqueKernelHandle folder_;
    fileio::FileIdentity fileIdentity_;
    fileio::FileIdentity folderIdentity_;
    // file_ was opened with read access; otherwise contents() reopens it.
    bool readable_ = false;
    UniqueKernelHandle reading_;
    std::unique_ptr<streams::FileView> contents_;
    bool contentsTried_ = false;
};
