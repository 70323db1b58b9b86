/*
 * Implements a filler stream that has a size and a position but fails every read, peek, copy,
 * write and poke with -1 or false. Seeking goes through the shared fillerSeek helper over size_
 * and position_. Once an error code is set, size and tell report 0.
 */
#include "streams/CErrorStream.h"

#include "streams/FillerSeek.h"

namespace streams {

CErrorStream::CErrorStream(uint64_t, uint64_t)
{
}

int32_t CErrorStream::streamType()
{
    return 0;
}

bool CErrorStream::isGood()
{
    return getError() == 0;
}

uint64_t CErrorStream::seek(int64_t offset, int32_t whence)
{
    return fillerSeek(*this, size_, position_, offset, whence);
}

uint64_t CErrorStream::size()
{
    return getError() != 0 ? 0 : size_;
}

uint64_t CErrorStream::tell()
{
    return getError() != 0 ? 0 : position_;
}

// Every transfer fails without touching the error code.
int32_t CErrorStream::read(void*, uint32_t)
{
    return -1;
}
int32_t CErrorStream::peekAt(void*, uint32_t, int64_t)
{
    return -1;
}
bool CErrorStream::copyTo(OutputStream*, int64_t)
{
    return false;
}
int32_t CErrorStream::write(const void*, uint32_t)
{
    return -1;
}
int32_t CErrorStream::pokeAt(const void*, uint32_t, int64_t)
{
    return -1;
}

} // namespace streams
