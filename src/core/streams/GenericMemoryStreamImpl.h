/*
 * Defines GenericMemoryStream over one fixed block: the position is cursor - data, and seek, read,
 * write and copyTo keep it within [0, size_]. Reads and writes clamp to the bytes left and move
 * the cursor; peekAt and pokeAt clamp at an absolute offset and leave the cursor where it is.
 */
#pragma once
// Member definitions of GenericMemoryStream, for instantiation with other
// allocators (GenericMemoryStream.cpp instantiates the default one).

#include <cstring>

#include "streams/GenericMemoryStream.h"

namespace streams {

template <class Allocator>
GenericMemoryStream<Allocator>::GenericMemoryStream(uint8_t* buffer, uint32_t size)
    : data(buffer), cursor(buffer), size_(buffer ? size : 0)
{
}

template <class Allocator> GenericMemoryStream<Allocator>::GenericMemoryStream(uint32_t size)
{
    data = static_cast<uint8_t*>(allocator.allocate(size));
    // On failure data and cursor stay null, size_ stays 0 and ownsData stays false, so the stream
    // acts as empty and the destructor frees nothing.
    if (!data) {
        setError(ErrorNoMemory);
        return;
    }
    cursor = data;
    size_ = size;
    ownsData = true;
}

template <class Allocator> GenericMemoryStream<Allocator>::~GenericMemoryStream()
{
    if (ownsData)
        allocator.release(data);
}

template <class Allocator> int32_t GenericMemoryStream<Allocator>::streamType()
{
    return 2;
}

template <class Allocator> uint64_t GenericMemoryStream<Allocator>::seek(int64_t offset, int32_t whence)
{
    uint64_t target;
    switch (whence) {
    case SeekSet: target = uint64_t(offset); break;
    // From cursor 10, an offset of -20 wraps to a huge target that the size check refuses.
    case SeekCur: target = uint64_t(cursor - data) + uint64_t(offset); break;
    case SeekEnd: target = uint64_t(size_) + uint64_t(offset); break;
    default: setError(ErrorWhence); return kInvalidPosition;
    }
    if (target > size_)
        return kInvalidPosition;
    cursor = data + target;
    return target;
}

template <class Allocator> uint64_t GenericMemoryStream<Allocator>::size()
{
    return size_;
}

template <class Allocator> uint64_t GenericMemoryStream<Allocator>::tell()
{
    return uint64_t(cursor - data);
}

template <class Allocator> int32_t GenericMemoryStream<Allocator>::read(void* buf, uint32_t len)
{
    // Reads clamp to the bytes between cursor and the end, returning 0 at the end.
    uint32_t left = size_ - uint32_t(cursor - data);
    if (len > left)
        len = left;
    if (len)
        std::memcpy(buf, cursor, len);
    cursor += len;
    return int32_t(len);
}

template <class Allocator> int32_t GenericMemoryStream<Allocator>::write(const void* buf, uint32_t len)
{
    // Writes clamp the same way, so the block never grows.
    uint32_t left = size_ - uint32_t(cursor - data);
    if (len > left)
        len = left;
    if (len)
        std::memcpy(cursor, buf, len);
    cursor += len;
    return int32_t(len);
}

template <class Allocator> int32_t GenericMemoryStream<Allocator>::peekAt(void* buf, uint32_t len, int64_t offset)
{
    // A negative offset converts to a huge value and returns 0, like an offset at or past the end.
    if (uint64_t(offset) >= size_)
        return 0;
    uint32_t at = uint32_t(offset);
    if (len > size_ - at)
        len = size_ - at;
    std::memcpy(buf, data + at, len);
    return int32_t(len);
}

template <class Allocator> int32_t GenericMemoryStream<Allocator>::pokeAt(const void* buf, uint32_t len, int64_t offset)
{
    if (uint64_t(offset) >= size_)
        return 0;
    uint32_t at = uint32_t(offset);
    if (len > size_ - at)
        len = size_ - at;
    std::memcpy(data + at, buf, len);
    return int32_t(len);
}

template <class Allocator> bool GenericMemoryStream<Allocator>::copyTo(OutputStream* dst, int64_t len)
{
    uint64_t position = uint64_t(cursor - data);
    if (len < 0 || uint64_t(len) > size_ - position)
        return false;
    // A short write counts as a failure; pieces keep counts positive.
    constexpr uint32_t kPiece = 1u << 30;
    for (uint64_t done = 0; done < uint64_t(len);) {
        // Example: 3 GiB goes out as three 1 GiB writes, each count fitting in int32_t.
        uint32_t piece = uint64_t(len) - done < kPiece ? uint32_t(uint64_t(len) - done) : kPiece;
        if (dst->write(cursor + done, piece) != int32_t(piece))
            return false;
        done += piece;
    }
    // The cursor advances only once every piece was fully written and dst reports no error.
    if (dst->errorProne()->getError() != 0)
        return false;
    cursor += len;
    return true;
}

} // namespace streams
