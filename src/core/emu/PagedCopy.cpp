/*
 * Serves reads and writes over a window of another stream from 4096-byte pages that are fetched on
 * first touch and then kept. Every access goes through transfer, which clamps the range to the
 * window, cuts it at page borders and asks span for each piece; span calls fill for any page not
 * yet held. read, write and copyTo move the shared cursor_, while peekAt and pokeAt leave it
 * alone. Writes land only in the page buffers, so a page is fetched from the source before its
 * first write.
 */
#include "emu/PagedCopy.h"

#include <algorithm>
#include <cstring>

// pages_ is declared after size_, so its count uses the size already forced to 0 when there is no
// source; 10000 bytes give (10000 + 4095) / 4096 = 3 empty slots.
PagedCopy::PagedCopy(streams::InputStream* source, uint64_t from, uint32_t size)
    : source_(source), from_(from), size_(source ? size : 0), pages_((uint64_t(size_) + kPageSize - 1) / kPageSize)
{
}

uint8_t* PagedCopy::fill(uint32_t index)
{
    const uint32_t start = index * kPageSize;
    // Only the last page can be short: with size_ 10000, page 2 starts at 8192 and reads 1808
    // bytes. make_unique value-initialises the array, so the rest of that page reads as zero.
    const uint32_t length = std::min(kPageSize, size_ - start);
    auto page = std::make_unique<uint8_t[]>(kPageSize);
    if (source_->peekAt(page.get(), length, int64_t(from_ + start)) != int32_t(length)) {
        // Nothing is stored on a short read, so a later access to this page tries the fetch again.
        setError(streams::ErrorRead);
        return nullptr;
    }
    pages_[index] = std::move(page);
    return pages_[index].get();
}

int32_t PagedCopy::transfer(void* readInto, const void* writeFrom, uint32_t len, uint64_t offset)
{
    if (offset >= size_)
        return 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(len, size_ - offset));
    for (uint32_t done = 0; done < n;) {
        const uint32_t at = uint32_t(offset) + done;
        // Each piece stops at a page border: offset 4000 with 200 bytes gives pieces of 96 and
        // 104.
        const uint32_t piece = std::min(n - done, kPageSize - at % kPageSize);
        uint8_t* bytes = span(at, piece);
        // Pieces copied before the failing page stay copied, and the caller gets -1 rather than a
        // partial count.
        if (!bytes)
            return -1;
        if (readInto)
            std::memcpy(static_cast<uint8_t*>(readInto) + done, bytes, piece);
        else
            std::memcpy(bytes, static_cast<const uint8_t*>(writeFrom) + done, piece);
        done += piece;
    }
    return int32_t(n);
}

uint64_t PagedCopy::seek(int64_t offset, int32_t whence)
{
    uint64_t target;
    switch (whence) {
    case streams::SeekSet: target = uint64_t(offset); break;
    case streams::SeekCur: target = uint64_t(cursor_) + uint64_t(offset); break;
    case streams::SeekEnd: target = uint64_t(size_) + uint64_t(offset); break;
    default: setError(streams::ErrorWhence); return streams::kInvalidPosition;
    }
    // A negative move wraps to a huge unsigned target and is refused here without setting an
    // error; the end itself is an allowed position.
    if (target > size_)
        return streams::kInvalidPosition;
    cursor_ = uint32_t(target);
    return target;
}

int32_t PagedCopy::read(void* buf, uint32_t len)
{
    const int32_t n = transfer(buf, nullptr, len, cursor_);
    // A failed transfer returns -1, which leaves the cursor where it was.
    if (n > 0)
        cursor_ += uint32_t(n);
    return n;
}

int32_t PagedCopy::write(const void* buf, uint32_t len)
{
    const int32_t n = transfer(nullptr, buf, len, cursor_);
    if (n > 0)
        cursor_ += uint32_t(n);
    return n;
}

int32_t PagedCopy::peekAt(void* buf, uint32_t len, int64_t offset)
{
    return offset < 0 ? -1 : transfer(buf, nullptr, len, uint64_t(offset));
}

int32_t PagedCopy::pokeAt(const void* buf, uint32_t len, int64_t offset)
{
    return offset < 0 ? -1 : transfer(nullptr, buf, len, uint64_t(offset));
}

bool PagedCopy::copyTo(streams::OutputStream* dst, int64_t len)
{
    // The length must fit in what lies after the cursor; the data then passes through a stack
    // buffer one page at a time.
    if (len < 0 || uint64_t(len) > size_ - cursor_)
        return false;
    uint8_t chunk[kPageSize];
    for (uint64_t done = 0; done < uint64_t(len);) {
        const uint32_t piece = uint32_t(std::min<uint64_t>(uint64_t(len) - done, sizeof chunk));
        if (read(chunk, piece) != int32_t(piece) || dst->write(chunk, piece) != int32_t(piece))
            return false;
        done += piece;
    }
    return dst->errorProne()->getError() == 0;
}
