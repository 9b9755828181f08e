#pragma once

#include "ksvlibrary/KsvDomain/Milliseconds.hpp"

namespace Transport::TransportKsvConstants {

// "No time-out" in whole seconds: the largest count whose milliseconds still make a valid
// budget (2147483647 / 1000, truncated), so that a test without a limit can still be timed.
static long const NoTimeout = KsvLibrary::KsvDomain::Milliseconds::Max().GetValue() / 1000;

}  // namespace Transport::TransportKsvConstants
