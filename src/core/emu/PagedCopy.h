#pragma once
// A private copy of part of another stream, read a page at a time when the
// emulated code first touches it. Writes change only the copy. A short run
// over a large section so reads the few pages it uses, not the section.

#include <cstdint>
#include <memory>
#include <vector>

#include "streams/IStream.h"

class PagedCopy final : public streams::IStream {
public:
    static constexpr uint32_t kPageSize = 4096;

    // The bytes [from, from + size) of source, which must outlive the copy
    // and is only ever read (peekAt, so its position is left alone).
    PagedCopy(streams::InputStream* source, uint64_t from, uint32_t size);

    // Where the length bytes at offset lie when they are inside one page
    // (read in now if needed); null otherwise, or when the page can't be read.
    uint8_t* span(uint32_t offset, uint32_t length)
    {
        if (length == 0 || uint64_t(offset) + length > size_ || (offset ^ (offset + length - 1)) >= kPageSize)
            return nullptr;
        const uint32_t index = offset / kPageSize;
        uint8_t* page = pages_[index] ? pages_[index].get() : fill(index);
        return page ? page + offset % kPageSize : nullptr;
    }

    int32_t streamType() override { return 2; }
    uint64_t seek(int64_t offset, int32_t whence) override;
    uint64_t size() override { return size_; }
    uint64_t tell() override { return cursor_; }
    int32_t read(void* buf, uint32_t len) override;
    int32_t peekAt(void* buf, uint32_t len, int64_t offset) override;
    bool copyTo(streams::OutputStream* dst, int64_t len) override;
    int32_t write(const void* buf, uint32_t len) override;
    int32_t pokeAt(const void* buf, uint32_t len, int64_t offset) override;

private:
    uint8_t* fill(uint32_t index);
    // Moves up to len bytes at offset page by page into readInto, or from
    // writeFrom, clamped to the end; the count, or -1 when a page can't be
    // read.
    int32_t transfer(void* readInto, const void* writeFrom, uint32_t len, uint64_t offset);

    streams::InputStream* source_;
    uint64_t from_;
    uint32_t size_;
    uint32_t cursor_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> pages_;
};
