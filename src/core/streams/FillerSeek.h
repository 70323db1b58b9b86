#pragma once
// Positioning shared by the error and zero fillers.

#include <cstdint>

#include "streams/IStream.h"

namespace streams {

// Fails while the stream is in error, on a bad whence (error 4) and for a
// target beyond size (no error); otherwise moves position to the target.
inline uint64_t fillerSeek(IErrorProne& errors, uint64_t size, uint64_t& position, int64_t offset, int32_t whence)
{
    if (errors.getError() != 0)
        return kInvalidPosition;
    uint64_t target;
    switch (whence) {
    case SeekSet: target = uint64_t(offset); break;
    case SeekCur: target = position + uint64_t(offset); break;
    case SeekEnd: target = size + uint64_t(offset); break;
    default: errors.setError(ErrorWhence); return kInvalidPosition;
    }
    // A negative target wraps to a huge value and fails here too.
    if (target > size)
        return kInvalidPosition;
    position = target;
    return target;
}

} // namespace streams
