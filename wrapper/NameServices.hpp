#pragma once

#include "wrapper/Address.hpp"
#include "wrapper/Parameters.hpp"

#include <chrono>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace Network_tools {

// A point on the system clock: whole seconds and nanoseconds since the epoch.
struct time_point_t {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

time_point_t system_now();

// The first address the resolver gives for `name`, by strategy; the empty address when
// the name is empty, made of digits only, or cannot be resolved. Never throws. A lookup still
// unanswered at the lookup deadline (when one is set) is given up: the empty address.
IP::Address host_to_IP(const std::string& name, resolution_strategy_t strategy);

// While it lives, every lookup of host_to_IP in the process (any thread) ends by `deadline` (a
// probe's overall time-out): a resolver that never answers cannot hold a run past it. The
// deadline before it holds again when it ends.
class lookup_deadline_scope {
public:
    explicit lookup_deadline_scope(std::chrono::steady_clock::time_point deadline);
    ~lookup_deadline_scope();
    lookup_deadline_scope(const lookup_deadline_scope&) = delete;
    lookup_deadline_scope& operator=(const lookup_deadline_scope&) = delete;

private:
    std::int64_t saved_;
};

// The name-server entries of /etc/resolv.conf, in file order.
std::vector<std::string> get_machine_nameservers();
// The same rules over any text in resolv.conf form.
std::vector<std::string> read_nameservers(std::istream& in);

// Whole milliseconds from start to end (each truncated to milliseconds first).
// Throws Network_tools::exception "Time duration overflow." above the int range.
int compute_duration(const time_point_t& start, const time_point_t& end);

}  // namespace Network_tools
