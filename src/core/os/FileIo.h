#pragma once
// The file layer: the only code of the portable core that calls the
// operating system. Everything above it (streams, PE images, emulator,
// variants, log file) reaches files through these functions.
//
// Handles are opaque: null means "no file". Paths are wide, null-terminated;
// the POSIX side converts them to UTF-8.

#include "base/Sentinels.h"
#include "base/UniqueHandle.h"

#include <cstdint>
#include <string>

namespace fileio {

using FileHandle = void*;

// Open modes (the values of FileSpec::mode).
enum OpenMode : int32_t {
    // Create or truncate, for reading and writing.
    ModeCreateAlways = 1,
    // Open an existing file for reading only.
    ModeOpenReadOnly = 2,
    // Create a file that must not exist yet, for reading and writing; fails
    // when the name is taken, so an existing file is never overwritten.
    ModeCreateNew = 3,
    // Any other value opens an existing file for reading and writing.
    ModeOpenReadWrite = 0,
};

// Move methods of setFilePointer.
enum MoveMethod : int32_t { MoveBegin = 0, MoveCurrent = 1, MoveEnd = 2 };

// A failed position or size: the foundation's value, under the file layer's name.
using ::kInvalidPosition;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;

// File attribute bits (Windows values; the POSIX side maps what it can).
enum Attribute : uint32_t {
    AttrReadOnly = 0x01,
    AttrHidden = 0x02,
    AttrSystem = 0x04,
    AttrDirectory = 0x10,
    AttrArchive = 0x20,
    AttrNormal = 0x80,
};

// Opens `path` by `mode` with read, write and delete sharing. Returns null on
// any failure (missing file, no access, a directory, bad or empty path).
FileHandle openFile(const wchar_t* path, int32_t mode);

// Closes a handle; null is ignored.
void closeFile(FileHandle handle);

// One read / write call. `done` receives the byte count (0 at end of file).
bool readFile(FileHandle handle, void* buf, uint32_t len, uint32_t* done);
bool writeFile(FileHandle handle, const void* buf, uint32_t len, uint32_t* done);

// One read at an explicit offset, leaving no position behind that another
// reader of the same handle would depend on (pread; ReadFile with an
// offset). `done` receives the byte count (0 at or past the end).
bool readFileAt(FileHandle handle, void* buf, uint32_t len, uint64_t offset, uint32_t* done);

// Moves the file pointer; returns the new position, or all ones on failure.
uint64_t setFilePointer(FileHandle handle, int64_t offset, int32_t method);

// Truncates or extends the file at the current file pointer.
bool setEndOfFile(FileHandle handle);

// Current length of the file, or all ones on failure.
uint64_t fileSize(FileHandle handle);

bool deleteFile(const wchar_t* path);

// Renames `from` to `to`. Without `replaceExisting` an existing target makes
// the call fail and stays untouched.
bool renameFile(const wchar_t* from, const wchar_t* to, bool replaceExisting);

// kInvalidAttributes when the path does not exist.
uint32_t getFileAttributes(const wchar_t* path);
bool setFileAttributes(const wchar_t* path, uint32_t attributes);

// The temporary directory, ending in a path separator; empty on failure.
std::wstring tempDirectory();

// Whether this system's own paths are written with '/' (POSIX) rather than
// '\' (Windows, where a path of '/' only is still a Windows path).
bool slashIsThePathSeparator();

// The system error number of the calling thread's last failed call
// (GetLastError / errno), for logging.
uint32_t lastError();

// Owns one file handle: null means none, closeFile closes it.
struct FileHandlePolicy {
    using Handle = FileHandle;
    static Handle invalid() { return nullptr; }
    static void close(Handle handle) { closeFile(handle); }
};
using UniqueFile = UniqueHandle<FileHandlePolicy>;

} // namespace fileio
