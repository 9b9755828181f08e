// The allocation functions of the sandbox test, which can refuse every allocation made outside
// the test's own process: a child of fork that allocates before it runs its program ends with
// status 97. The memory comes from malloc, where a sanitizer still watches it.
#include <atomic>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace {

std::atomic<pid_t> allocating_process{0};

}  // namespace

void refuse_allocations_in_children(bool on) { allocating_process = on ? ::getpid() : 0; }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    const pid_t only = allocating_process.load(std::memory_order_relaxed);
    if (only != 0 && ::getpid() != only) {
        ::_exit(97);
    }
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size) {
    void* memory = operator new(size, std::nothrow);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
