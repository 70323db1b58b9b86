#pragma once
// One open file as every reader of it sees it: reads name their offset, so
// readers never share a file position, and the few ranges read last are
// kept, so that what each of several readers reads first (the headers, the
// code at the entry point) comes from the file once. The four variant
// handlers read the examined file through one view, held open by the
// caller from the look to the last action; a caller with only a path opens
// one itself.

#include <cstdint>
#include <memory>
#include <vector>

#include "os/FileIo.h"

namespace streams {

class FileView {
public:
    // Ranges kept, and the longest range that is kept (longer reads go to
    // the file every time). A shorter read that is not kept reads, and
    // keeps, the kLongestKept bytes from the kBlock boundary at or before it
    // when they hold it: what the readers ask next nearby (the rest of the
    // headers, the windows around the entry point) is then kept already.
    static constexpr uint32_t kKeptRanges = 8;
    static constexpr uint32_t kLongestKept = 0x4000;
    static constexpr uint32_t kBlock = 0x1000;

    // Over a handle open for reading, borrowed: it must outlive the view.
    explicit FileView(fileio::FileHandle file);
    // Over a handle the view owns.
    explicit FileView(fileio::UniqueFile file);
    // The file at path opened for reading; null when it cannot be opened or
    // its size cannot be read.
    static std::unique_ptr<FileView> open(const wchar_t* path);

    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    // False when there is no handle or the file's size could not be read;
    // every read then fails.
    bool valid() const { return file_ != nullptr && size_ != fileio::kInvalidPosition; }
    // The file's length when the view was made.
    uint64_t size() const { return size_; }
    // Up to len bytes at offset (fewer at the end, 0 at or past it); -1 on a
    // failed read or len above INT32_MAX.
    int32_t readAt(void* buf, uint32_t len, uint64_t offset);
    // Reads that reached the file, for tests and benchmarks.
    uint64_t fileReads() const { return fileReads_; }

private:
    struct Range {
        uint64_t offset = 0;
        uint64_t lastUse = 0; // 0: empty
        std::vector<uint8_t> bytes;
    };

    // Whole-range read from the file, in as many calls as it takes.
    int32_t readFromFile(uint8_t* out, uint32_t len, uint64_t offset);

    fileio::UniqueFile owned_;
    fileio::FileHandle file_;
    uint64_t size_;
    uint64_t uses_ = 0;
    uint64_t fileReads_ = 0;
    Range kept_[kKeptRanges];
};

} // namespace streams
