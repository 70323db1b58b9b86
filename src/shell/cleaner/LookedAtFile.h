#pragma once
// The file a verdict was given on and the folder it lies in, both held open
// from the look to the last action on the file, so that every action (the
// host written beside it, the rename, the access-list reset) reaches that
// file and that folder even when their names have been given to others.
// Windows only.

#include "platform/HandlesWin.h"
#include "os/FolderFiles.h"
#include "streams/FileView.h"

#include <cstdint>
#include <memory>
#include <string>

class LookedAtFile {
public:
    enum class Look {
        Held,
        // The file or its folder is a link (reparse point): left alone.
        Link,
        // The file or its folder could not be opened; see error().
        NotOpened,
    };

    // Opens the file at path and its folder, neither through a link in its
    // last component; the folder's own link is followed when followFolderLink
    // (a folder the user named).
    LookedAtFile(const std::wstring& path, bool followFolderLink);

    const std::wstring& path() const { return path_; }
    Look look() const { return look_; }
    uint32_t error() const { return error_; }
    HANDLE file() const { return file_.get(); }
    HANDLE folder() const { return folder_.get(); }

    // The path and the folder's path still name the file and the folder
    // that were looked at.
    bool unchanged() const;

    // The held file opened again through its handle with the access (DELETE,
    // WRITE_DAC); empty, with the system error in GetLastError, on failure.
    UniqueKernelHandle reopen(DWORD access) const;

    // The held file's bytes, for the handlers' detect and clean: the held
    // file opened again through its handle to read its data (never by its
    // name), once, and kept as long as the look. Null when there is no held
    // file or it cannot be read.
    streams::FileView* contents();

private:
    std::wstring path_;
    std::wstring folderPath_;
    bool followFolderLink_;
    Look look_ = Look::NotOpened;
    uint32_t error_ = 0;
    UniqueKernelHandle file_;
    UniqueKernelHandle folder_;
    fileio::FileIdentity fileIdentity_;
    fileio::FileIdentity folderIdentity_;
    UniqueKernelHandle reading_;
    std::unique_ptr<streams::FileView> contents_;
    bool contentsTried_ = false;
};
