#pragma once
// A file stream that passes every read and write straight to the file.
// Used for the log file and the restored host file.

#include <cstdint>

#include "streams/CFileStream.h"
#include "streams/FileHandleWrap.h"
#include "streams/FileSpec.h"

namespace streams {

template <class HandleWrap, class Handle> class CGenericRawFile : public CFileStream, public HandleWrap {
public:
    // Opens fileSpec; getError() is 0 afterwards when the file is usable
    // (7: no handle, 1: size unknown). Writes never reach beyond maxSize.
    CGenericRawFile(uint64_t maxSize, const FileSpec* fileSpec);
    ~CGenericRawFile() override;

    // IErrorProne slot 4: truncates or extends the file, then seeks to its end.
    virtual bool setSize(uint64_t newSize);

    // ISeekable
    uint64_t seek(int64_t offset, int32_t whence) override;
    uint64_t size() override;
    uint64_t tell() override;

    // InputStream
    int32_t read(void* buf, uint32_t len) override;
    int32_t peekAt(void* buf, uint32_t len, int64_t offset) override;
    bool copyTo(OutputStream* dst, int64_t len) override;

    // OutputStream
    int32_t write(const void* buf, uint32_t len) override;
    int32_t pokeAt(const void* buf, uint32_t len, int64_t offset) override;

    static constexpr uint32_t kStackBlock = 4096;
    static constexpr uint32_t kWriteBufferSize = 65536;
    static constexpr uint32_t kCopyBlock = 8192;

protected:
    uint64_t size_ = 0;
    uint64_t position = 0;
    uint64_t maxSize;
    uint8_t* writeBuffer = nullptr; // kWriteBufferSize bytes, allocated on first large write
};

using RawFile = CGenericRawFile<DefaultFileHandleWrap, DefaultFileHandleWrap::Handle>;

} // namespace streams
