#pragma once
// A fixed-size block of memory as a stream: over a caller's buffer, or over
// a block it allocates. It never grows.

#include <cstdint>

#include "streams/IAllocator.h"
#include "streams/IStream.h"

namespace streams {

template <class Allocator> class GenericMemoryStream : public IStream {
public:
    // Wraps the caller's buffer (not owned).
    GenericMemoryStream(uint8_t* buffer, uint32_t size);
    // Allocates size bytes; on failure the error code is 6 and the stream is empty.
    explicit GenericMemoryStream(uint32_t size);
    ~GenericMemoryStream() override;

    // IErrorProne
    int32_t streamType() override; // 2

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

    // The block itself (for owners that fill or inspect it directly).
    uint8_t* bytes() const { return data; }

protected:
    uint8_t* data = nullptr;
    uint8_t* cursor = nullptr;
    uint32_t size_ = 0;
    Allocator allocator;
    bool ownsData = false;
};

using MemoryStream = GenericMemoryStream<memory::DefaultAllocator>;

} // namespace streams
