#pragma once
// Base of the raw and buffered file streams.

#include "streams/IStream.h"

namespace streams {

class CFileStream : public CStream {
public:
    // 1: a file stream.
    int32_t streamType() override { return 1; }
    // The file's name; these streams do not keep it and return "".
    virtual const wchar_t* fileName() { return L""; }
};

} // namespace streams
