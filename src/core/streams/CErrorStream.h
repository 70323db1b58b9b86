#pragma once
// A stream of a given length on which every transfer fails: the filler of
// gaps in a chained image stream.

#include "streams/IStream.h"

namespace streams {

class CErrorStream : public CStream {
public:
    // Both arguments are ignored; the owner sets size_ afterwards.
    CErrorStream(uint64_t ignored1 = 0, uint64_t ignored2 = 0);

    // IErrorProne
    int32_t streamType() override;
    // True while the error code is 0.
    virtual bool isGood();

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

    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

} // namespace streams
