#pragma once
// A stream of a given length that reads as zero bytes: the filler of
// uninitialised tails in a chained image stream.

#include "streams/IStream.h"

namespace streams {

class CZeroStream : public CStream {
public:
    explicit CZeroStream(uint64_t size = 0);

    // IErrorProne
    int32_t streamType() override;
    // Always false.
    virtual bool isGood();

    // ISeekable
    uint64_t seek(int64_t offset, int32_t whence) override;
    uint64_t size() override;
    uint64_t tell() override;

    // InputStream
    int32_t read(void* buf, uint32_t len) override;
    int32_t peekAt(void* buf, uint32_t len, int64_t offset) override;
    // Writes from one static block of zeros; never allocates.
    bool copyTo(OutputStream* dst, int64_t len) override;

    // OutputStream: writes store nothing and report 0 bytes.
    int32_t write(const void* buf, uint32_t len) override;
    int32_t pokeAt(const void* buf, uint32_t len, int64_t offset) override;

    uint64_t size_;
    uint64_t position_ = 0;
};

} // namespace streams
