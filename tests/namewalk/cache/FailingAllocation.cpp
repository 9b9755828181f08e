// The allocation functions of a test program, with one allocation made to fail on request
// (FailingAllocation.hpp). They take their memory from malloc, where a sanitizer still watches it.
#include "FailingAllocation.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace cachetest {

namespace {

// Allocations made on this thread since the last fail_allocation_at. Every allocation through
// allocate adds one, whether or not failing is set.
thread_local std::uint64_t counted = 0;
// The 1-based number of the allocation on this thread that fails; 0 means none fails.
thread_local std::uint64_t failing = 0;

// Whether this allocation is the one to fail.
bool fails_now() {
    // The count goes up before the comparison, so the first allocation after arming is number 1.
    // With fail_allocation_at(3), the third call returns true; later calls pass the index, so only
    // that one fails.
    ++counted;
    return failing != 0 && counted == failing;
}

void* allocate(std::size_t size, std::align_val_t alignment = std::align_val_t{alignof(std::max_align_t)}) {
    if (fails_now()) {
        return nullptr;
    }
    const auto align = static_cast<std::size_t>(alignment);
    // malloc(0) may return null, and allocate_or_throw would take null for a failure, so a zero
    // size is asked for as one byte.
    if (size == 0) {
        size = 1;
    }
    if (align <= alignof(std::max_align_t)) {
        return std::malloc(size);
    }
    // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at alignment 64 gives (100 + 63) / 64 * 64 = 128.
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

// The throwing forms of new come through here. The nothrow forms call allocate directly and return
// its null.
void* allocate_or_throw(std::size_t size, std::align_val_t alignment = std::align_val_t{alignof(std::max_align_t)}) {
    void* memory = allocate(size, alignment);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

void fail_allocation_at(std::uint64_t index) {
    // The count restarts here, so the index counts from the next allocation. Arming with 0 also
    // restarts it, which lets allocations_counted measure a span.
    counted = 0;
    failing = index;
}

std::uint64_t allocations_counted() { return counted; }

}  // namespace cachetest

void* operator new(std::size_t size) { return cachetest::allocate_or_throw(size); }
void* operator new[](std::size_t size) { return cachetest::allocate_or_throw(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return cachetest::allocate_or_throw(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return cachetest::allocate_or_throw(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return cachetest::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return cachetest::allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return cachetest::allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return cachetest::allocate(size, alignment);
}
// Memory from both malloc and aligned_alloc is released with free, so every delete form ends in
// free and ignores its size and alignment.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
