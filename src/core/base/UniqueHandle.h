#pragma once
// Sole owner of one system handle. The policy names the handle type, its
// invalid value and how it is closed, e.g.:
//
//   struct FindHandlePolicy {
//       using Handle = HANDLE;
//       static Handle invalid() { return INVALID_HANDLE_VALUE; }
//       static void close(Handle h) { FindClose(h); }
//   };
//   using FindHandle = UniqueHandle<FindHandlePolicy>;

#include <utility>

template <class Policy> class UniqueHandle {
public:
    using Handle = typename Policy::Handle;

    UniqueHandle() noexcept : handle_(Policy::invalid()) { }
    explicit UniqueHandle(Handle handle) noexcept : handle_(handle) { }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) { }
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    Handle get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != Policy::invalid(); }
    explicit operator bool() const noexcept { return valid(); }

    Handle release() noexcept { return std::exchange(handle_, Policy::invalid()); }

    // Taking the handle it already owns keeps it open.
    void reset(Handle handle = Policy::invalid()) noexcept
    {
        const Handle old = std::exchange(handle_, handle);
        if (old != Policy::invalid() && old != handle)
            Policy::close(old);
    }

private:
    Handle handle_;
};
