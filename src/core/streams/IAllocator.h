#pragma once
// Allocator interface of the stream library and its C run-time heap version.

#include <cstdint>
#include <cstdlib>

namespace memory {

class IAllocator {
public:
    virtual ~IAllocator() = default;
    // Null on failure.
    virtual void* allocate(uint32_t size) = 0;
    // Null is ignored.
    virtual void release(void* block) = 0;
    // Null on failure; the old block then stays valid.
    virtual void* reallocate(void* block, uint32_t size) = 0;
};

// The run-time library's heap; no state.
class DefaultAllocator : public IAllocator {
public:
    void* allocate(uint32_t size) override { return std::malloc(size); }
    void release(void* block) override { std::free(block); }
    void* reallocate(void* block, uint32_t size) override { return std::realloc(block, size); }
};

} // namespace memory
