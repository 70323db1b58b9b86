/*
 * Implements a file stream that works through one caller-supplied window. Reads and writes touch
 * only the buffer while they stay inside it. Leaving the window writes it back if dirty
 * (flushWindow), then loads the window at the new position (fillWindow). Targets are checked
 * against size_, maxSize and INT64_MAX before the file pointer moves. Most operations refuse while
 * an error code is set or broken is true; broken starts true and is cleared only when a
 * constructor fills the first window. Over a FileView, every read goes through view_->readAt at an
 * explicit offset; over a handle, the file pointer is placed before each read or write.
 */
#include "streams/GenericBufferedStream.h"

#include <cstring>

namespace streams {

namespace {

// One shared block of zeros that fillZeros writes from, in pieces of at most 4096 bytes.
constexpr uint32_t kZeroBlockSize = 4096;
const uint8_t kZeroBlock[kZeroBlockSize] = {};

// Offsets past this are refused: they cannot be file positions.
constexpr uint64_t kLargestOffset = uint64_t(INT64_MAX);

} // namespace

// The two 32-bit arguments are unnamed and unused. broken keeps its default of true unless every
// step below succeeds and the first window is read.
template <class HandleWrap, class Handle>
GenericBufferedStream<HandleWrap, Handle>::GenericBufferedStream(const BufferSpec* window, uint32_t, uint32_t,
                                                                 const FileSpec* fileSpec)
    : HandleWrap(fileSpec), buffer(window ? window->buffer : nullptr), capacity(window ? window->capacity : 0)
{
    if (!this->handle) {
        setError(ErrorNoHandle);
        return;
    }
    // Without a window there is nothing to work in.
    if (!buffer || capacity == 0) {
        setError(ErrorNoMemory);
        return;
    }
    // The size is taken by moving the pointer to the end, and then the pointer must come back to
    // 0; failing either step sets ErrorFilePointer.
    uint64_t end = fileio::setFilePointer(this->handle, 0, fileio::MoveEnd);
    if (end == fileio::kInvalidPosition || fileio::setFilePointer(this->handle, 0, fileio::MoveBegin) != 0) {
        setError(ErrorFilePointer);
        return;
    }
    size_ = end;
    // Only a successful first fill clears broken and the error code, which makes the stream
    // usable.
    if (fillWindow(0)) {
        dirty = false;
        broken = false;
        error_ = 0;
    }
}

// No handle is used here: the size comes from the view, and readFromFile and peekAt read through
// view_ at explicit offsets.
template <class HandleWrap, class Handle>
GenericBufferedStream<HandleWrap, Handle>::GenericBufferedStream(const BufferSpec* window, FileView* view)
    : buffer(window ? window->buffer : nullptr), capacity(window ? window->capacity : 0), view_(view)
{
    if (!view_ || !view_->valid()) {
        setError(ErrorNoHandle);
        return;
    }
    if (!buffer || capacity == 0) {
        setError(ErrorNoMemory);
        return;
    }
    size_ = view_->size();
    if (fillWindow(0)) {
        dirty = false;
        broken = false;
        error_ = 0;
    }
}

// The window reaches the file here only when autoFlush is set, and flush's result is ignored.
template <class HandleWrap, class Handle> GenericBufferedStream<HandleWrap, Handle>::~GenericBufferedStream()
{
    if (autoFlush)
        flush();
}

template <class HandleWrap, class Handle>
bool GenericBufferedStream<HandleWrap, Handle>::placeFilePointer(uint64_t target)
{
    // Targets above INT64_MAX are refused before the cast to int64_t could make them negative;
    // success also requires the pointer to land exactly on target.
    if (target <= kLargestOffset && fileio::setFilePointer(this->handle, int64_t(target), fileio::MoveBegin) == target)
        return true;
    setError(ErrorFilePointer);
    return false;
}

template <class HandleWrap, class Handle>
bool GenericBufferedStream<HandleWrap, Handle>::readFromFile(uint64_t offset, void* out, uint32_t len, uint32_t* got)
{
    *got = 0;
    // Over a view the read names its own offset and moves no shared pointer.
    if (view_) {
        const int32_t n = view_->readAt(out, len, offset);
        if (n < 0) {
            setError(ErrorRead);
            return false;
        }
        *got = uint32_t(n);
        return true;
    }
    if (!placeFilePointer(offset))
        return false;
    // A short got is passed to the caller, which takes it as the point where the file ends.
    if (!fileio::readFile(this->handle, out, len, got)) {
        setError(ErrorRead);
        return false;
    }
    return true;
}

// Writes a dirty window to the file; the window itself stays as it is.
template <class HandleWrap, class Handle> bool GenericBufferedStream<HandleWrap, Handle>::writeBack()
{
    if (!dirty)
        return true;
    if (!placeFilePointer(windowStart)) {
        broken = true;
        return false;
    }
    uint32_t written = 0;
    // The whole window, windowLen bytes from windowStart, is written; a partial write counts as
    // failure and marks the stream broken.
    if (!fileio::writeFile(this->handle, buffer, windowLen, &written) || written != windowLen) {
        setError(ErrorWrite);
        broken = true;
        return false;
    }
    dirty = false;
    // Writes or zero padding may have carried the window past the old end.
    if (windowStart + windowLen > size_)
        size_ = windowStart + windowLen;
    return true;
}

// windowStart advances past the window's valid bytes, but windowPos and windowLen are left stale,
// so every caller follows this with fillWindow.
template <class HandleWrap, class Handle> bool GenericBufferedStream<HandleWrap, Handle>::flushWindow()
{
    if (!writeBack())
        return false;
    windowStart += windowLen;
    return true;
}

template <class HandleWrap, class Handle> bool GenericBufferedStream<HandleWrap, Handle>::fillWindow(uint64_t target)
{
    // Example: size_ 100, target 5000, capacity 4096. The zeroed buffer is written as 4096 and
    // then 804 bytes from offset 100, size_ becomes 5000, and the read at 5000 gets 0 bytes, which
    // leaves an empty window.
    if (target > size_) {
        if (this->readOnly) {
            setError(ErrorWrite);
            return false;
        }
        if (target > maxSize || target > kLargestOffset) {
            setError(ErrorFilePointer);
            broken = true;
            return false;
        }
        // Extend the file with zeros from its old end up to target.
        if (!placeFilePointer(size_)) {
            broken = true;
            return false;
        }
        // The buffer's contents are lost here; every caller has already written a dirty window
        // back.
        std::memset(buffer, 0, capacity);
        for (uint64_t left = target - size_; left;) {
            uint32_t piece = left < capacity ? uint32_t(left) : capacity;
            uint32_t written = 0;
            if (!fileio::writeFile(this->handle, buffer, piece, &written) || written != piece) {
                setError(ErrorWrite);
                broken = true;
                return false;
            }
            left -= piece;
        }
        size_ = target;
    }
    uint32_t got = 0;
    // windowLen becomes the count read, which is below capacity when the file ends inside the
    // window.
    if (!readFromFile(target, buffer, capacity, &got)) {
        broken = true;
        return false;
    }
    windowLen = got;
    windowStart = target;
    windowPos = 0;
    return true;
}

template <class HandleWrap, class Handle>
bool GenericBufferedStream<HandleWrap, Handle>::copyRange(OutputStream* dst, uint64_t srcOffset, uint64_t dstOffset,
                                                          uint64_t len)
{
    // len above INT64_MAX is refused so that the int64_t cast for copyTo stays non-negative.
    if (!dst || getError() != 0 || broken || len > kLargestOffset)
        return false;
    // When the destination is this same object, the copy goes to moveWithin, because seeking dst
    // would move this stream's own window.
    if (dst == static_cast<OutputStream*>(this))
        return moveWithin(srcOffset, dstOffset, len);
    if (seek(int64_t(srcOffset), SeekSet) == kInvalidPosition)
        return false;
    if (dst->seekable()->seek(int64_t(dstOffset), SeekSet) == kInvalidPosition)
        return false;
    return copyTo(dst, int64_t(len));
}

// Copies a range inside this file through a stack block, back to front when
// the target overlaps the source from above.
template <class HandleWrap, class Handle>
bool GenericBufferedStream<HandleWrap, Handle>::moveWithin(uint64_t srcOffset, uint64_t dstOffset, uint64_t len)
{
    // The source must lie inside the file, and dstOffset + len must not pass INT64_MAX.
    if (srcOffset > size_ || len > size_ - srcOffset || dstOffset > kLargestOffset - len)
        return false;
    uint8_t block[kStackBlock];
    // The copy runs backwards exactly when dst starts inside the source range above srcOffset;
    // copying front to back there would overwrite source bytes before they are read. Example with
    // 4096-byte blocks, src 0, dst 4096, len 10000: pieces go at offsets 5904 and 1808, then 1808
    // bytes at 0.
    bool backwards = dstOffset > srcOffset && dstOffset < srcOffset + len;
    for (uint64_t done = 0; done < len;) {
        uint32_t piece = len - done < kStackBlock ? uint32_t(len - done) : kStackBlock;
        uint64_t at = backwards ? len - done - piece : done;
        // Any short count stops the copy, and the pieces already written stay in place.
        if (readAt(block, piece, int64_t(srcOffset + at)) != int32_t(piece))
            return false;
        if (writeAt(block, piece, int64_t(dstOffset + at)) != int32_t(piece))
            return false;
        done += piece;
    }
    // End where copyTo would: just after the source range.
    return seek(int64_t(srcOffset + len), SeekSet) != kInvalidPosition;
}

template <class HandleWrap, class Handle>
bool GenericBufferedStream<HandleWrap, Handle>::fillZeros(uint64_t offset, uint64_t len)
{
    if (getError() != 0 || broken)
        return false;
    if (this->readOnly) {
        setError(ErrorWrite);
        return false;
    }
    // The sum offset + len is checked against INT64_MAX before it is formed, and then against
    // maxSize.
    if (offset > kLargestOffset || len > kLargestOffset - offset || offset + len > maxSize)
        return false;
    // The window goes to the file first so that the zeros land over it.
    if (!writeBack())
        return false;
    if (!placeFilePointer(offset)) {
        broken = true;
        return false;
    }
    for (uint64_t left = len; left;) {
        uint32_t piece = left < kZeroBlockSize ? uint32_t(left) : kZeroBlockSize;
        uint32_t written = 0;
        if (!fileio::writeFile(this->handle, kZeroBlock, piece, &written) || written != piece) {
            setError(ErrorWrite);
            broken = true;
            return false;
        }
        left -= piece;
    }
    // Writing past the end left the gap in between zero as well; with
    // nothing written the refill below extends the file instead.
    if (len && offset + len > size_)
        size_ = offset + len;
    // The window is reloaded just after the zeros, which moves the position there. With len 0 and
    // an offset past the end, this refill is what extends the file with zeros up to offset.
    return fillWindow(offset + len);
}

// A dirty window is written back without moving windowStart, so the position is unchanged.
template <class HandleWrap, class Handle> bool GenericBufferedStream<HandleWrap, Handle>::flush()
{
    if (getError() != 0 || broken)
        return false;
    return writeBack();
}

template <class HandleWrap, class Handle> bool GenericBufferedStream<HandleWrap, Handle>::setSize(uint64_t newSize)
{
    if (getError() != 0 || broken)
        return false;
    if (this->readOnly) {
        setError(ErrorWrite);
        return false;
    }
    if (newSize > maxSize || newSize > kLargestOffset)
        return false;
    // Growing is done by fillZeros from the old end, which leaves the position at newSize.
    if (newSize > size_)
        return fillZeros(size_, newSize - size_);
    // Shrinking writes the dirty window out first so that the truncation cuts it too; the window
    // is then reloaded, empty, at newSize.
    if (!writeBack())
        return false;
    if (!placeFilePointer(newSize) || !fileio::setEndOfFile(this->handle)) {
        setError(ErrorWrite);
        broken = true;
        return false;
    }
    size_ = newSize;
    return fillWindow(newSize);
}

template <class HandleWrap, class Handle>
uint64_t GenericBufferedStream<HandleWrap, Handle>::seek(int64_t offset, int32_t whence)
{
    if (getError() != 0 || broken)
        return kInvalidPosition;
    // SeekCur and SeekEnd add offset in unsigned arithmetic, so a negative offset wraps around.
    uint64_t current = windowStart + windowPos;
    uint64_t target;
    switch (whence) {
    case SeekSet: target = uint64_t(offset); break;
    case SeekCur: target = current + uint64_t(offset); break;
    case SeekEnd: target = size_ + uint64_t(offset); break;
    default: setError(ErrorWhence); return kInvalidPosition;
    }
    // A read-only stream cannot move past the end, because that would grow the file.
    if (target > size_ && this->readOnly) {
        setError(ErrorRead);
        return kInvalidPosition;
    }
    // A negative target would otherwise mean extending the file to it.
    if (target > maxSize || target > kLargestOffset)
        return kInvalidPosition;

    // A hit is judged against capacity, not windowLen. Example: windowStart 8192, windowLen 100,
    // capacity 4096, target 8392. windowPos becomes 200, bytes 100 to 199 are zeroed, windowLen
    // becomes 200, the window is marked dirty, and size_ grows to 8392 if it was smaller.
    if (target >= windowStart && target - windowStart < capacity) {
        windowPos = uint32_t(target - windowStart);
        if (windowPos > windowLen) {
            std::memset(buffer + windowLen, 0, windowPos - windowLen);
            windowLen = windowPos;
            dirty = true;
            if (windowStart + windowLen > size_)
                size_ = windowStart + windowLen;
        }
        return target;
    }
    // With the padding, flushWindow writes zeros up to the window's full end and advances
    // windowStart by capacity; fillWindow then zero-extends any remaining gap up to target.
    if (target > current && !this->readOnly && windowLen < capacity) {
        // Moving forward past a short window: the rest of it becomes zeros
        // that belong to the file.
        std::memset(buffer + windowLen, 0, capacity - windowLen);
        windowLen = capacity;
        dirty = true;
    }
    if (!flushWindow() || !fillWindow(target))
        return kInvalidPosition;
    return target;
}

template <class HandleWrap, class Handle> uint64_t GenericBufferedStream<HandleWrap, Handle>::size()
{
    return size_;
}

template <class HandleWrap, class Handle> uint64_t GenericBufferedStream<HandleWrap, Handle>::tell()
{
    return windowStart + windowPos;
}

template <class HandleWrap, class Handle>
int32_t GenericBufferedStream<HandleWrap, Handle>::read(void* buf, uint32_t len)
{
    if (getError() != 0 || broken)
        return -1;
    uint8_t* out = static_cast<uint8_t*>(buf);
    // A request no longer than inWindow, the valid bytes ahead of windowPos, is served from the
    // buffer alone.
    uint32_t inWindow = windowLen - windowPos;
    if (len <= inWindow) {
        if (len)
            std::memcpy(out, buffer + windowPos, len);
        windowPos += len;
        // Reaching the buffer's end moves on to the next window at once, so a read never leaves
        // windowPos at capacity.
        if (windowPos == capacity && (!flushWindow() || !fillWindow(windowStart)))
            return -1;
        return int32_t(len);
    }

    // Example: windowLen 4096, windowPos 4000, len 500. 96 bytes come from the buffer and up to
    // 404 come from offset windowStart + 4096, and then the window reloads just after the last
    // byte read.
    if (inWindow)
        std::memcpy(out, buffer + windowPos, inWindow);
    windowPos = windowLen;
    uint32_t got = 0;
    if (!readFromFile(windowStart + windowLen, out + inWindow, len - inWindow, &got))
        return -1;
    if (!flushWindow() || !fillWindow(windowStart + got))
        return -1;
    return int32_t(inWindow + got);
}

template <class HandleWrap, class Handle>
int32_t GenericBufferedStream<HandleWrap, Handle>::peekAt(void* buf, uint32_t len, int64_t offset)
{
    if (getError() != 0 || broken || offset < 0)
        return -1;
    uint64_t from = uint64_t(offset);
    // An offset at or past the end returns 0 bytes; otherwise `to` is clamped to the file's end.
    if (from >= size_)
        return 0;
    uint64_t to = from + (uint64_t(len) < size_ - from ? uint64_t(len) : size_ - from);
    uint8_t* out = static_cast<uint8_t*>(buf);
    uint64_t windowEnd = windowStart + windowLen;

    // A view has no file pointer to keep.
    const uint64_t saved = view_ ? 0 : fileio::setFilePointer(this->handle, 0, fileio::MoveCurrent);
    // A handle stream's file pointer is restored before returning, whatever the outcome; a failed
    // query fails the peek.
    if (saved == fileio::kInvalidPosition)
        return -1;
    // Reads [a, b) from the file into out; false on failure, `ended` when
    // the file ended first.
    uint64_t delivered = 0;
    bool ended = false;
    auto fromFile = [&](uint64_t a, uint64_t b) {
        uint32_t got = 0;
        if (view_) {
            const int32_t n = view_->readAt(out + (a - from), uint32_t(b - a), a);
            if (n < 0)
                return false;
            got = uint32_t(n);
        } else if (fileio::setFilePointer(this->handle, int64_t(a), fileio::MoveBegin) != a ||
                   !fileio::readFile(this->handle, out + (a - from), uint32_t(b - a), &got)) {
            return false;
        }
        delivered += got;
        // A short count sets ended, so no later segment is read and the result is whatever was
        // delivered up to there.
        ended = got != b - a;
        return true;
    };

    bool ok = true;
    // Example: window [4096, 8192), from 4000, len 200. 96 bytes come from the file and 104 from
    // the buffer, which may hold dirty bytes newer than the file.
    uint64_t at = from;
    // Before the window.
    if (at < windowStart) {
        uint64_t end = to < windowStart ? to : windowStart;
        ok = fromFile(at, end);
        at = end;
    }
    // Inside the window.
    if (ok && !ended && at < to && at < windowEnd) {
        uint64_t end = to < windowEnd ? to : windowEnd;
        std::memcpy(out + (at - from), buffer + (at - windowStart), size_t(end - at));
        delivered += end - at;
        at = end;
    }
    // After it.
    if (ok && !ended && at < to)
        ok = fromFile(at, to);

    if ((!view_ && fileio::setFilePointer(this->handle, int64_t(saved), fileio::MoveBegin) != saved) || !ok)
        return -1;
    return int32_t(delivered);
}

template <class HandleWrap, class Handle>
bool GenericBufferedStream<HandleWrap, Handle>::copyTo(OutputStream* dst, int64_t len)
{
    if (getError() != 0 || broken || len < 0)
        return false;
    // The whole copy must fit between the position and size_; otherwise nothing is written.
    uint64_t position = windowStart + windowPos;
    if (position > size_ || uint64_t(len) > size_ - position)
        return false;

    uint64_t left = uint64_t(len);
    uint32_t taken = windowLen - windowPos;
    if (uint64_t(taken) > left)
        taken = uint32_t(left);
    if (taken) {
        if (dst->write(buffer + windowPos, taken) != int32_t(taken))
            return false;
        if (seek(taken, SeekCur) == kInvalidPosition)
            return false;
        left -= taken;
    }
    // Each step hands over the window at the current position, then moves
    // past it, which loads the next one.
    while (left) {
        uint32_t piece = left < capacity ? uint32_t(left) : capacity;
        // Each later step needs a freshly loaded window at windowPos 0 holding at least piece
        // bytes; otherwise the copy fails, and dst keeps what it already received.
        if (windowPos != 0 || windowLen < piece)
            return false;
        if (dst->write(buffer, piece) != int32_t(piece))
            return false;
        if (seek(piece, SeekCur) == kInvalidPosition)
            return false;
        left -= piece;
    }
    return true;
}

template <class HandleWrap, class Handle>
int32_t GenericBufferedStream<HandleWrap, Handle>::write(const void* buf, uint32_t len)
{
    if (getError() != 0 || broken)
        return -1;
    if (this->readOnly) {
        setError(ErrorWrite);
        return -1;
    }
    uint64_t position = windowStart + windowPos;
    // The end of the write must stay within maxSize and INT64_MAX; both checks avoid forming
    // position + len first.
    if (position > maxSize || uint64_t(len) > maxSize - position || uint64_t(len) > kLargestOffset - position)
        return -1;
    const uint8_t* src = static_cast<const uint8_t*>(buf);
    dirty = true;

    if (len <= capacity - windowPos) {
        if (len)
            std::memcpy(buffer + windowPos, src, len);
        windowPos += len;
        if (windowPos > windowLen)
            windowLen = windowPos;
        if (windowPos == capacity && (!flushWindow() || !fillWindow(windowStart)))
            return -1;
    } else {
        // Example: capacity 4096, windowPos 4000, len 1000. 96 bytes complete the window, 904
        // bytes go to offset windowStart + 4096, the window is written back, and the next window
        // starts at windowStart + 5000.
        uint32_t first = capacity - windowPos;
        std::memcpy(buffer + windowPos, src, first);
        windowPos = capacity;
        windowLen = capacity;
        if (!placeFilePointer(windowStart + capacity))
            return -1;
        uint8_t block[kStackBlock];
        uint32_t rest = len - first;
        for (uint32_t done = 0; done < rest;) {
            uint32_t piece = rest - done < kStackBlock ? rest - done : kStackBlock;
            std::memcpy(block, src + first + done, piece);
            uint32_t written = 0;
            if (!fileio::writeFile(this->handle, block, piece, &written) || written != piece) {
                setError(ErrorWrite);
                return -1;
            }
            done += piece;
        }
        // The file now reaches past the window; count it before the refill.
        if (position + len > size_)
            size_ = position + len;
        if (!flushWindow() || !fillWindow(windowStart + rest))
            return -1;
    }
    // The in-buffer path relies on this step to grow size_ when the write ends past the old end.
    if (position + len > size_)
        size_ = position + len;
    return int32_t(len);
}

// Offset writes are not offered by this stream: every call returns -1 and changes nothing.
template <class HandleWrap, class Handle>
int32_t GenericBufferedStream<HandleWrap, Handle>::pokeAt(const void*, uint32_t, int64_t)
{
    return -1;
}

// Compiles the member definitions above for the default handle wrapper, which is the type named
// BufferedFile.
template class GenericBufferedStream<DefaultFileHandleWrap, DefaultFileHandleWrap::Handle>;

} // namespace streams
