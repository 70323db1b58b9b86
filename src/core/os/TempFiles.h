#pragma once
// The temporary directory and the names of scratch files in it.

#include <cstdint>
#include <string>

// The long form of the temporary directory, ending with a separator; empty
// when it cannot be read or does not fit in kPathBufferChars characters.
// Elsewhere than on Windows: the file layer's temporary directory.
std::wstring tempDirectory();

// Where scratch files go when the temporary directory cannot be used:
// the Windows directory's "Temp" folder (elsewhere "/tmp/"), ending with a
// separator; empty when it cannot be read.
std::wstring fallbackTempDirectory();

// directory, a backslash unless it already ends with '\' or '/', and the
// counter as sixteen upper-case hex digits followed by ".tmp".
std::wstring tempFileName(const std::wstring& directory, uint64_t counter);

// A new name in directory, numbered by the time-stamp counter.
std::wstring tempFileName(const std::wstring& directory);
