#pragma once
// Stream interfaces shared by every byte source and sink of the program.
// Positions, sizes and offsets are 64-bit; a failed positioning call returns
// all ones. Transfers take a 32-bit byte count and return the count done, or
// -1. Each stream keeps one sticky error code (0 = no error).

#include "base/Sentinels.h"

#include <cstdint>

class IErrorProne {
public:
    virtual int32_t getError() = 0;
    // Sticky: a non-zero code is kept; returns the current code.
    virtual int32_t setError(int32_t code) = 0;
    // 0 error, zero and chained streams; 1 file streams; 2 memory streams.
    virtual int32_t streamType() = 0;

protected:
    ~IErrorProne() = default;
};

namespace streams {

// A failed seek or an unknown size: the foundation's value, which the file
// layer answers with too.
using ::kInvalidPosition;

// The codes that the program's streams pass to setError.
enum StreamError : int32_t {
    ErrorNone = 0,
    ErrorFilePointer = 1, // file pointer misplaced, or file size unknown
    ErrorRead = 2,        // file read failed, or seek past the end of a read-only stream
    ErrorWrite = 3,       // file write failed, or write/resize/extension of a read-only stream
    ErrorWhence = 4,      // seek with a whence other than 0, 1, 2
    ErrorNoMemory = 6,    // a memory stream could not allocate its block
    ErrorNoHandle = 7,    // a file stream has no open handle
};

enum Whence : int32_t { SeekSet = 0, SeekCur = 1, SeekEnd = 2 };

class ISeekable {
public:
    virtual uint64_t seek(int64_t offset, int32_t whence) = 0;
    virtual uint64_t size() = 0;
    virtual uint64_t tell() = 0;

protected:
    ~ISeekable() = default;
};

class OutputStream;

class InputStream {
public:
    InputStream(ISeekable* seekable, IErrorProne* errors) : seekable_(seekable), errors_(errors) { }
    virtual ~InputStream() = default;
    // seek(offset, 0) through the back-reference, then read.
    virtual int32_t readAt(void* buf, uint32_t len, int64_t offset)
    {
        if (seekable_->seek(offset, SeekSet) == kInvalidPosition)
            return -1;
        return read(buf, len);
    }
    virtual int32_t read(void* buf, uint32_t len) = 0;
    virtual int32_t peekAt(void* buf, uint32_t len, int64_t offset) = 0;
    virtual bool copyTo(OutputStream* dst, int64_t len) = 0;

    // The stream's own positioning and error parts.
    ISeekable* seekable() const { return seekable_; }
    IErrorProne* errorProne() const { return errors_; }

    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

protected:
    ISeekable* seekable_;
    IErrorProne* errors_;
};

class OutputStream {
public:
    OutputStream(ISeekable* seekable, IErrorProne* errors) : seekable_(seekable), errors_(errors) { }
    virtual ~OutputStream() = default;
    virtual int32_t writeAt(const void* buf, uint32_t len, int64_t offset)
    {
        if (seekable_->seek(offset, SeekSet) == kInvalidPosition)
            return -1;
        return write(buf, len);
    }
    virtual int32_t write(const void* buf, uint32_t len) = 0;
    virtual int32_t pokeAt(const void* buf, uint32_t len, int64_t offset) = 0;

    // The stream's own positioning and error parts.
    ISeekable* seekable() const { return seekable_; }
    IErrorProne* errorProne() const { return errors_; }

    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

protected:
    ISeekable* seekable_;
    IErrorProne* errors_;
};

// A complete stream: error state, positioning, reading and writing, with the
// one error code held here.
class IStream : public IErrorProne, public ISeekable, public InputStream, public OutputStream {
public:
    IStream() : InputStream(this, this), OutputStream(this, this) { }
    ~IStream() override = default;

    int32_t getError() override { return error_; }
    int32_t setError(int32_t code) override
    {
        if (error_ == 0)
            error_ = code;
        return error_;
    }

protected:
    int32_t error_ = 0;
};

// Base of the error, zero and file streams.
class CStream : public IStream { };

} // namespace streams
