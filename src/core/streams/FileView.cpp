/*
 * Implements a read-only view of a file that answers readAt from a few kept ranges of its bytes. A
 * request of up to kLongestKept bytes is served from a kept range that covers it. On a miss, the
 * least recently used range is refilled from a block-aligned start and then copied out. Larger
 * requests go straight to the file. The file's size is taken once, when the view is built, and a
 * file without a handle gets the invalid position as its size.
 */
#include "streams/FileView.h"

#include <cstring>

namespace streams {

FileView::FileView(fileio::FileHandle file)
    : file_(file), size_(file ? fileio::fileSize(file) : fileio::kInvalidPosition)
{
}

FileView::FileView(fileio::UniqueFile file) : FileView(file.get())
{
    owned_ = std::move(file);
}

std::unique_ptr<FileView> FileView::open(const wchar_t* path)
{
    fileio::UniqueFile file(fileio::openFile(path, fileio::ModeOpenReadOnly));
    if (!file)
        return nullptr;
    auto view = std::make_unique<FileView>(std::move(file));
    if (!view->valid())
        return nullptr;
    return view;
}

int32_t FileView::readFromFile(uint8_t* out, uint32_t len, uint64_t offset)
{
    uint32_t total = 0;
    // A positioned read may return fewer bytes than asked, so the loop repeats. A read of 0 bytes
    // means the file ended, and the loop stops with what it gathered.
    while (total < len) {
        uint32_t got = 0;
        ++fileReads_;
        if (!fileio::readFileAt(file_, out + total, len - total, offset + total, &got))
            return -1;
        if (got == 0)
            break;
        total += got;
    }
    return int32_t(total);
}

int32_t FileView::readAt(void* buf, uint32_t len, uint64_t offset)
{
    if (!valid() || len > uint32_t(INT32_MAX) || (len && !buf))
        return -1;
    if (offset >= size_ || len == 0)
        return 0;
    // wanted is clipped to the bytes that lie before size_.
    const uint32_t wanted = uint64_t(len) < size_ - offset ? len : uint32_t(size_ - offset);
    uint8_t* out = static_cast<uint8_t*>(buf);
    if (wanted > kLongestKept)
        return readFromFile(out, wanted, offset);

    Range* oldest = &kept_[0];
    for (Range& range : kept_) {
        const uint64_t length = range.bytes.size();
        // lastUse 0 marks an empty slot, which never matches. uses_ only grows, so the slot with
        // the smallest lastUse is the least recently used or empty one.
        if (range.lastUse != 0 && offset >= range.offset && offset - range.offset <= length &&
            wanted <= length - (offset - range.offset)) {
            range.lastUse = ++uses_;
            std::memcpy(out, range.bytes.data() + (offset - range.offset), wanted);
            return int32_t(wanted);
        }
        if (range.lastUse < oldest->lastUse)
            oldest = &range;
    }
    // On a miss the read starts at the kBlock boundary at or below offset. If that window would
    // end before the requested bytes, it starts at offset with exactly wanted bytes instead.
    uint64_t start = offset - offset % kBlock;
    uint64_t length = kLongestKept;
    if (start + length < offset + wanted) {
        start = offset;
        length = wanted;
    }
    length = length < size_ - start ? length : size_ - start;
    // Read into the range (grown once, then reused), then copied out. A file
    // cut short since the view was made keeps what it still had.
    Range& range = *oldest;
    range.bytes.resize(size_t(length));
    const int32_t got = readFromFile(range.bytes.data(), uint32_t(length), start);
    // On a failed read the slot is emptied, so stale bytes can never match later.
    if (got < 0) {
        range.lastUse = 0;
        range.bytes.clear();
        return -1;
    }
    range.bytes.resize(size_t(got));
    range.offset = start;
    range.lastUse = ++uses_;
    const uint64_t skip = offset - start;
    // If the file shrank so that the read stopped before offset, nothing is returned.
    if (skip >= uint64_t(got))
        return 0;
    const uint32_t copied = uint64_t(wanted) < uint64_t(got) - skip ? wanted : uint32_t(uint64_t(got) - skip);
    std::memcpy(out, range.bytes.data() + skip, copied);
    return int32_t(copied);
}

} // namespace streams
