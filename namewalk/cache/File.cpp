// The copy of the cache file in memory that a merging store reads into (File.hpp): memory of its
// own, mapped, so that it is given back whole when the store is done.
#include "namewalk/cache/File.hpp"

#include <algorithm>
#include <new>
#include <sys/mman.h>

namespace Network_tools::Namewalk {

void touch(unsigned char* memory, std::size_t size) {
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t from = (start + huge_page - 1) & ~std::uintptr_t{huge_page - 1};
    const std::uintptr_t to = (start + size) & ~std::uintptr_t{huge_page - 1};
    if (from < to) {
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // a wish: refused, pages stay small
    }
    auto* pages = static_cast<volatile unsigned char*>(memory);
    for (std::size_t i = 0; i < size; i += small_page) {
        pages[i] = 0;
    }
}

FileImage::~FileImage() {
    if (memory != nullptr) {
        ::munmap(memory, capacity);
    }
}

bool FileImage::reserve(std::size_t bytes) {
    if (bytes <= capacity) {
        return true;
    }
    // Whole huge pages for a large file, small ones for a small file.
    const std::size_t unit = bytes < huge_page ? small_page : huge_page;
    const std::size_t rounded = (bytes + unit - 1) & ~(unit - 1);
    void* grown = memory == nullptr
                      ? ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : ::mremap(memory, capacity, rounded, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
        return false;
    }
    memory = static_cast<unsigned char*>(grown);
    capacity = rounded;
    // Pages faulted in while the file is read come huge too, where the system gives them.
    ::madvise(memory, capacity, MADV_HUGEPAGE);
    return true;
}

void FileImage::prepare(std::size_t bytes) {
    if (bytes == 0 || bytes > Cache::max_prepared_size || !reserve(used + bytes)) {
        return;
    }
    touch(memory + used, capacity - used);
}

unsigned char* FileImage::room(std::size_t size) {
    if (size > capacity - used && !reserve(std::max(used + size, capacity + capacity / 2))) {
        throw std::bad_alloc();
    }
    return memory + used;
}

}  // namespace Network_tools::Namewalk
