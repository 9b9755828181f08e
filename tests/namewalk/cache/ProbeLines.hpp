#pragma once

namespace cachetest {

// The line the cache helper's "store" writes on standard error between its load and its store:
// what its log says after it is the store's.
inline constexpr char store_begins[] = "[probe] the store begins\n";

// Then, once the store has ended: this, the store's duration in milliseconds, and a newline.
inline constexpr char store_took_ms[] = "[probe] the store took ms: ";

}  // namespace cachetest
