#pragma once

// The architecture of this process's own calls, and so of the programs it runs, as a
// system-call filter names it: a filter that named another would refuse nothing, and a test
// that relies on it would test nothing.

#include <cstdint>
#include <linux/audit.h>

namespace hvtest {

#if defined(__x86_64__)
inline constexpr std::uint32_t native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr std::uint32_t native_arch = AUDIT_ARCH_AARCH64;
#else
#error "name this architecture's AUDIT_ARCH value"
#endif

}  // namespace hvtest
