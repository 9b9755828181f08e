#pragma once

namespace cachetest {

// The line the cache helper's "store" writes on standard error between its load and its store:
// what its log says after it is the store's.
inline constexpr char store_begins[] = "[probe] the store begins\n";

}  // namespace cachetest
