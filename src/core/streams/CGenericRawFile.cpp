/*
 * Implements a file stream that calls the file I/O layer directly for each seek, read and write,
 * keeping its own copy of the size and the position. The constructor learns the size by seeking to
 * the end and back. A failure there or later sets an error code, after which seek, read, copyTo,
 * write and setSize refuse to work. Writes are copied through a bounce block: either a stack block
 * or a 64 KiB buffer that is allocated lazily and freed by the destructor. No seek or write goes
 * past maxSize.
 */
#include "streams/CGenericRawFile.h"

#include <cstring>

namespace streams {

template <class HandleWrap, class Handle>
CGenericRawFile<HandleWrap, Handle>::CGenericRawFile(uint64_t maxSize, const FileSpec* fileSpec)
    : HandleWrap(fileSpec), maxSize(maxSize)
{
    if (!this->handle) {
        setError(ErrorNoHandle);
        return;
    }
    // Seeking 0 from the end gives the length. The pointer must then return to 0 so that the file
    // agrees with position 0.
    uint64_t end = fileio::setFilePointer(this->handle, 0, fileio::MoveEnd);
    if (end == fileio::kInvalidPosition || fileio::setFilePointer(this->handle, 0, fileio::MoveBegin) != 0) {
        setError(ErrorFilePointer);
        return;
    }
    size_ = end;
}

template <class HandleWrap, class Handle> CGenericRawFile<HandleWrap, Handle>::~CGenericRawFile()
{
    this->allocator.release(writeBuffer);
}

template <class HandleWrap, class Handle> bool CGenericRawFile<HandleWrap, Handle>::setSize(uint64_t newSize)
{
    if (getError() != 0)
        return false;
    if (this->readOnly) {
        setError(ErrorWrite);
        return false;
    }
    // The pointer is moved to newSize before setEndOfFile is called. If either step fails,
    // ErrorWrite is set and size_ is left unchanged.
    if (fileio::setFilePointer(this->handle, int64_t(newSize), fileio::MoveBegin) != newSize ||
        !fileio::setEndOfFile(this->handle)) {
        setError(ErrorWrite);
        return false;
    }
    size_ = newSize;
    return seek(int64_t(newSize), SeekSet) != kInvalidPosition;
}

template <class HandleWrap, class Handle>
uint64_t CGenericRawFile<HandleWrap, Handle>::seek(int64_t offset, int32_t whence)
{
    if (getError() != 0)
        return kInvalidPosition;
    uint64_t target;
    switch (whence) {
    case SeekSet: target = uint64_t(offset); break;
    // The signed offset is added in unsigned arithmetic, so a negative offset wraps to the smaller
    // value. For example, position 100 with offset -30 gives 70.
    case SeekCur: target = position + uint64_t(offset); break;
    case SeekEnd: target = size_ + uint64_t(offset); break;
    default: setError(ErrorWhence); return kInvalidPosition;
    }
    // A read-only file cannot grow, so passing its end is an error. A writable file may seek past
    // the end, up to maxSize, without changing size_.
    if (target > size_ && this->readOnly) {
        setError(ErrorRead);
        return kInvalidPosition;
    }
    // Passing maxSize fails the call without setting an error code.
    if (target > maxSize)
        return kInvalidPosition;
    // A negative target makes the file pointer refuse to move.
    if (fileio::setFilePointer(this->handle, int64_t(target), fileio::MoveBegin) != target)
        return kInvalidPosition;
    position = target;
    return target;
}

template <class HandleWrap, class Handle> uint64_t CGenericRawFile<HandleWrap, Handle>::size()
{
    return size_;
}

template <class HandleWrap, class Handle> uint64_t CGenericRawFile<HandleWrap, Handle>::tell()
{
    return position;
}

template <class HandleWrap, class Handle> int32_t CGenericRawFile<HandleWrap, Handle>::read(void* buf, uint32_t len)
{
    if (getError() != 0)
        return -1;
    uint32_t done = 0;
    if (!fileio::readFile(this->handle, buf, len, &done)) {
        setError(ErrorRead);
        return -1;
    }
    // A short read, including 0 bytes at end of file, is not an error. The position advances only
    // by what was read.
    position += done;
    return int32_t(done);
}

template <class HandleWrap, class Handle>
int32_t CGenericRawFile<HandleWrap, Handle>::peekAt(void* buf, uint32_t len, int64_t offset)
{
    // The saved position is restored after the read. If that restore fails, -1 is returned even
    // though data was read.
    uint64_t saved = position;
    if (seek(offset, SeekSet) == kInvalidPosition)
        return -1;
    int32_t got = read(buf, len);
    if (seek(int64_t(saved), SeekSet) == kInvalidPosition)
        return -1;
    return got;
}

template <class HandleWrap, class Handle>
bool CGenericRawFile<HandleWrap, Handle>::copyTo(OutputStream* dst, int64_t len)
{
    if (getError() != 0 || len < 0 || uint64_t(len) > size_ - position || position > size_)
        return false;
    uint8_t block[kCopyBlock];
    uint64_t left = uint64_t(len);
    while (left) {
        uint32_t piece = left < kCopyBlock ? uint32_t(left) : kCopyBlock;
        int32_t got = read(block, piece);
        if (got <= 0)
            return false;
        // A short write to dst fails the copy. Bytes already written stay written, and the
        // position has already advanced past them.
        if (dst->write(block, uint32_t(got)) != got)
            return false;
        left -= uint32_t(got);
    }
    return true;
}

template <class HandleWrap, class Handle>
int32_t CGenericRawFile<HandleWrap, Handle>::write(const void* buf, uint32_t len)
{
    if (getError() != 0)
        return -1;
    if (this->readOnly) {
        setError(ErrorWrite);
        return -1;
    }
    // The second test is written as maxSize - position so that position + len cannot overflow.
    if (position > maxSize || uint64_t(len) > maxSize - position)
        return -1;

    // Data goes to the file through a bounce block: the large block once it
    // exists (or when this write needs it), else a stack block.
    uint8_t stackBlock[kStackBlock];
    uint8_t* block = stackBlock;
    uint32_t blockSize = kStackBlock;
    // The 64 KiB buffer is allocated the first time a write exceeds 4096 bytes, and every later
    // write reuses it, small ones too. If the allocation yields null, the stack block is used
    // instead.
    if (!writeBuffer && len > kStackBlock)
        writeBuffer = static_cast<uint8_t*>(this->allocator.allocate(kWriteBufferSize));
    if (writeBuffer) {
        block = writeBuffer;
        blockSize = kWriteBufferSize;
    }

    const uint8_t* src = static_cast<const uint8_t*>(buf);
    for (uint32_t done = 0; done < len;) {
        uint32_t piece = len - done < blockSize ? len - done : blockSize;
        std::memcpy(block, src + done, piece);
        uint32_t written = 0;
        if (!fileio::writeFile(this->handle, block, piece, &written) || written != piece) {
            setError(ErrorWrite);
            return -1;
        }
        done += piece;
    }
    position += len;
    // Writing past the end grows size_ to the new position.
    if (position > size_)
        size_ = position;
    return int32_t(len);
}

template <class HandleWrap, class Handle>
int32_t CGenericRawFile<HandleWrap, Handle>::pokeAt(const void*, uint32_t, int64_t)
{
    return -1;
}

template class CGenericRawFile<DefaultFileHandleWrap, DefaultFileHandleWrap::Handle>;

} // namespace streams
