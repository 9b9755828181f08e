#pragma once
// Makes one allocation of this thread fail, as a process out of memory would meet it: the
// program's allocation functions are replaced in every test program that links
// FailingAllocation.cpp (they allocate as usual until a test arms them).
#include <cstdint>

namespace cachetest {

// From now on, allocation number `index` of this thread (counted from 1) throws std::bad_alloc
// (returns null for a nothrow one); 0 fails none. Every allocation is counted either way.
void fail_allocation_at(std::uint64_t index);
// The allocations of this thread counted since the last fail_allocation_at.
std::uint64_t allocations_counted();

}  // namespace cachetest
