// The test's one time budget: measured from the run's start time, enforced on every level (the
// hidden ones warn first), and handed down to each query as shorter time-outs.
#include "namewalk/walk/Wrapper.hpp"

#include <algorithm>

namespace Network_tools::Namewalk {

int Wrapper::check_timeout() {
    const int elapsed = compute_duration(start_time, system_now());
    if (elapsed > int{parameters.timeout} * 1000) {
        report_timeout(elapsed);
    }
    return elapsed;
}

void Wrapper::report_timeout(int elapsed) {
    if (current_level <= 2 && parameters.query_type != "ptr") {
        logger->write(level_t::warning, "WARNING",
                      "Queries not reported to the user are taking longer than expected to query. "
                      "Current query time: " +
                          std::to_string(elapsed) + "ms.");
    }
    // The user's time-out bounds the hidden levels too: a root or a top-level domain whose
    // servers cannot be reached (no glue, a silent resolver) would otherwise hold the run
    // for as long as every lookup takes.
    throw_exception(err_t::nameserver_resolution_timeout, "Global timeout");
}

long long Wrapper::time_left_ms(const time_point_t& now) const {
    return static_cast<long long>(parameters.timeout) * 1000 - compute_duration(start_time, now);
}

void Wrapper::set_direct_timeout(Dig::Parameters& p) {
    const int remaining_seconds = int{parameters.timeout} - check_timeout() / 1000;
    if (remaining_seconds < int{p.timeout}) {
        p.set_timeout(std::max(remaining_seconds, 5), 5, 300);
    }
    const long long remaining_ms = static_cast<long long>(remaining_seconds) * 1000;
    if (remaining_ms < p.retry_timeout) {
        p.set_retry_timeout(static_cast<int>(std::max(remaining_ms, 500LL)));
    }
    // The query starts a try only while the waits it has counted plus one more stay below its
    // own time-out: a wait as long as that time-out (5000 ms with exactly five seconds left)
    // would end the query before it asks anything. The wait stays one millisecond shorter.
    const int longest_wait = int{p.timeout} * 1000 - 1;
    if (int{p.retry_timeout} > longest_wait) {
        p.set_retry_timeout(longest_wait);
    }
}

}  // namespace Network_tools::Namewalk
