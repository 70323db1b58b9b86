#pragma once
// A file stream that keeps one window of the file in a caller-supplied
// buffer. Used to read suspect files and to write scratch files.
//
// The stream's position is windowStart + windowPos. The window is written
// back only when it is left or by flush(); destroying the stream discards
// unwritten window data.
//
// A stream made over a FileView reads the view's file, read only: every
// read names its offset, so several such streams over one view never move
// each other's position.

#include <cstdint>

#include "streams/CFileStream.h"
#include "streams/FileHandleWrap.h"
#include "streams/FileSpec.h"
#include "streams/FileView.h"

namespace streams {

template <class HandleWrap, class Handle> class GenericBufferedStream : public CFileStream, public HandleWrap {
public:
    // The two 32-bit words are ignored. getError() is 0 afterwards when the
    // file is open and the first window was filled.
    GenericBufferedStream(const BufferSpec* buffer, uint32_t ignored1, uint32_t ignored2, const FileSpec* fileSpec);
    // Reads the view (borrowed; it must outlive the stream), read only.
    // getError() is 0 afterwards when the view is valid and the first
    // window was filled.
    GenericBufferedStream(const BufferSpec* buffer, FileView* view);
    ~GenericBufferedStream() override;

    // IErrorProne slots 4 to 7.
    // Positions this stream at srcOffset and dst at dstOffset, then copyTo.
    virtual bool copyRange(OutputStream* dst, uint64_t srcOffset, uint64_t dstOffset, uint64_t len);
    // Writes len zero bytes to the file at offset and refills the window after them.
    virtual bool fillZeros(uint64_t offset, uint64_t len);
    // Writes the window back and keeps it.
    virtual bool flush();
    // Grows with zeros or shrinks the file; the position moves to the new end.
    virtual bool setSize(uint64_t newSize);

    // ISeekable
    uint64_t seek(int64_t offset, int32_t whence) override;
    uint64_t size() override;
    uint64_t tell() override;

    // InputStream
    int32_t read(void* buf, uint32_t len) override;
    int32_t peekAt(void* buf, uint32_t len, int64_t offset) override;
    bool copyTo(OutputStream* dst, int64_t len) override;

    // OutputStream
    int32_t write(const void* buf, uint32_t len) override;
    int32_t pokeAt(const void* buf, uint32_t len, int64_t offset) override;

    static constexpr uint32_t kStackBlock = 4096;

protected:
    // Writes a dirty window back; windowStart then moves past it.
    bool flushWindow();
    // Loads the window at file offset target, extending the file with zeros
    // when target lies beyond its end.
    bool fillWindow(uint64_t target);
    // Moves the file pointer; false (and error 1) unless it lands on target.
    bool placeFilePointer(uint64_t target);
    // One read of len bytes at offset, from the view or the file; false
    // (and error 1 or 2) on failure.
    bool readFromFile(uint64_t offset, void* out, uint32_t len, uint32_t* got);
    // Writes a dirty window back and keeps it.
    bool writeBack();
    // copyRange inside this same file.
    bool moveWithin(uint64_t srcOffset, uint64_t dstOffset, uint64_t len);

    uint64_t size_ = 0;
    uint64_t windowStart = 0;
    uint64_t maxSize = ~uint64_t(0);
    uint8_t* buffer;
    uint32_t capacity;
    uint32_t windowPos = 0;
    uint32_t windowLen = 0;
    bool dirty = false;
    bool autoFlush = false;
    bool broken = true;
    FileView* view_ = nullptr;
};

using BufferedFile = GenericBufferedStream<DefaultFileHandleWrap, DefaultFileHandleWrap::Handle>;

} // namespace streams
