/*
 * Implements a filler stream of size_ zero bytes with its own position. Reads and peeks fill the
 * caller's buffer with zeros up to the end, and copyTo feeds dst from one static block. Writes
 * succeed while storing nothing. Seeking is shared with the error filler through fillerSeek. Once
 * an error code is set, size and tell report 0 and transfers fail.
 */
#include "streams/CZeroStream.h"

#include <cstring>

#include "streams/FillerSeek.h"

namespace streams {

namespace {

constexpr uint32_t kZeroBlockSize = 4096;
const uint8_t kZeroBlock[kZeroBlockSize] = {};

// The owner may shrink size_ below the position.
uint64_t bytesLeft(uint64_t size, uint64_t position)
{
    return position < size ? size - position : 0;
}

} // namespace

CZeroStream::CZeroStream(uint64_t size) : size_(size)
{
}

int32_t CZeroStream::streamType()
{
    return 0;
}

bool CZeroStream::isGood()
{
    return false;
}

uint64_t CZeroStream::seek(int64_t offset, int32_t whence)
{
    return fillerSeek(*this, size_, position_, offset, whence);
}

uint64_t CZeroStream::size()
{
    return getError() != 0 ? 0 : size_;
}

uint64_t CZeroStream::tell()
{
    return getError() != 0 ? 0 : position_;
}

int32_t CZeroStream::read(void* buf, uint32_t len)
{
    if (getError() != 0)
        return -1;
    // Reads are clipped to the bytes left. At or past the end, len becomes 0 and 0 is returned.
    if (uint64_t(len) > bytesLeft(size_, position_))
        len = uint32_t(bytesLeft(size_, position_));
    if (len)
        std::memset(buf, 0, len);
    position_ += len;
    return int32_t(len);
}

int32_t CZeroStream::peekAt(void* buf, uint32_t len, int64_t offset)
{
    if (getError() != 0)
        return -1;
    uint64_t at = uint64_t(offset);
    // Unlike read, peekAt fails when offset is past the end. A negative offset converts to a huge
    // value and fails the same way.
    if (at > size_)
        return -1;
    if (uint64_t(len) > size_ - at)
        len = uint32_t(size_ - at);
    if (len)
        std::memset(buf, 0, len);
    return int32_t(len);
}

bool CZeroStream::copyTo(OutputStream* dst, int64_t len)
{
    if (getError() != 0 || len < 0 || uint64_t(len) > bytesLeft(size_, position_))
        return false;
    uint64_t left = uint64_t(len);
    // For len 10000, this makes two full 4096-byte writes, then one of 1808 bytes.
    while (left > kZeroBlockSize) {
        if (dst->write(kZeroBlock, kZeroBlockSize) != int32_t(kZeroBlockSize))
            return false;
        left -= kZeroBlockSize;
    }
    if (left && dst->write(kZeroBlock, uint32_t(left)) != int32_t(left))
        return false;
    position_ += uint64_t(len);
    return true;
}

// Nothing is stored; that is not an error.
int32_t CZeroStream::write(const void*, uint32_t)
{
    return getError() != 0 ? -1 : 0;
}

int32_t CZeroStream::pokeAt(const void*, uint32_t, int64_t)
{
    return -1;
}

} // namespace streams
