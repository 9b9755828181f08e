// Ping diagnostics of the servers met in the traversal test: outage detection at the top-level
// domain's servers, then one ping per server of the deepest level on a small pool of threads.
#include "namewalk/walk/Wrapper.hpp"

#include "namewalk/results/Detail.hpp"
#include "ping/Errors.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <unordered_map>

namespace Network_tools::Namewalk {

namespace {

// Label shared by every log line this method writes, including warnings from the ping pool.
const std::string tag = "PING DIAGNOSTICS";
// Keys read from each record's MetricData: the server's name decides whether a record is
// considered, its address decides whether it is pinged, and its status, compared with
// status_timeout, feeds the outage count.
const char* const key_server_name = "hv-dns.results.server.name";
const char* const key_server_address = "hv-dns.results.server.address";
const char* const key_status = "hv-dns.results.status";
const std::string status_timeout = "hv-dns.results.error.timeout";

using results_detail::find_string;

// Builds the string from pointer and length, so the whole stored text is taken, embedded zero
// bytes included.
std::string text(const json::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

// Wall-clock milliseconds; the deadline and every job's start time come from this one clock, so
// they compare directly.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A code of 0 carries no ping error, so it is reported as an internal error; any other code is
// taken as a Ping::err_t as it stands.
std::string ping_key(int code) {
    return Ping::err_to_string(code != 0 ? static_cast<Ping::err_t>(code) : Ping::err_t::internal_error);
}

}  // namespace

// Runs body on a new thread; body is moved into it.
std::thread Wrapper::start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

void Wrapper::apply_ping_diagnostics_if_needed() {
    if (parameters.test_type != Parameters::traversal_test) {
        return;
    }
    // With no level reported there are no servers to ping.
    if (results.reported_level_count == 0) {
        logger->write(level_t::info, tag, "No levels collected, skipping ping diagnostics.");
        return;
    }
    // Outage detection runs only when exactly one level was reported and the option is set.
    const bool outage_check = results.reported_level_count == 1 && parameters.network_outage_detection;

    std::vector<PingWorkItem> work_items;
    int timed_out = 0;
    // Only the last hostname resolution's last level is examined. Work items hold pointers into
    // each group's reply_details, so those documents must stay in place until results are applied
    // at the end.
    if (!results.hostname_resolutions.empty() && !results.hostname_resolutions.back().levels.empty()) {
        for (Results::Stats& group : results.hostname_resolutions.back().levels.back().groups) {
            json::Document& document = group.reply_details;
            if (!document.IsObject()) {
                continue;
            }
            const auto metrics = document.FindMember("Metrics");
            if (metrics == document.MemberEnd() || !metrics->value.IsArray()) {
                continue;
            }
            for (auto& element : metrics->value.GetArray()) {
                if (!element.IsObject()) {
                    continue;
                }
                const auto data = element.FindMember("MetricData");
                if (data == element.MemberEnd()) {
                    continue;
                }
                const json::Value* name = find_string(data->value, key_server_name);
                if (name == nullptr) {
                    continue;
                }
                const json::Value* status = find_string(data->value, key_status);
                // A timed-out server counts towards an outage unless its name, matched as exact
                // text, is in the ignore list.
                if (outage_check && status != nullptr && text(*status) == status_timeout) {
                    if (parameters.tld_host_ignore_list.count(text(*name)) != 0) {
                        logger->write(level_t::info, tag,
                                      "TLD server " + text(*name) +
                                          " has an outage error but is in the ignore list, skipping it for outage "
                                          "count.");
                    } else {
                        logger->write(level_t::info, tag,
                                      "TLD server " + text(*name) + " has an outage error, counting it for outage count.");
                        ++timed_out;
                    }
                }
                // A server without an address is not pinged, though its timeout may still have
                // been counted above.
                if (const json::Value* address = find_string(data->value, key_server_address)) {
                    work_items.push_back(PingWorkItem{&document, data, text(*address)});
                }
            }
        }
    }

    // For example, with a minimum of 2 and two timed-out servers not on the ignore list, the
    // outage is flagged and no ping runs.
    if (outage_check && timed_out >= parameters.tld_server_minimum_failure_count) {
        results.network_outage_detected = true;
        logger->write(level_t::info, tag,
                      "Network outage detected before ping diagnostics. Total timed out TLD servers: " +
                          std::to_string(timed_out) + ".");
        return;
    }
    if (work_items.empty()) {
        logger->write(level_t::info, tag, "No servers found for ping diagnostics.");
        return;
    }

    // Servers of one address share one ping: a level that names one address a thousand times
    // costs one ping, not a thousand.
    std::vector<std::size_t> job_of(work_items.size());
    std::vector<std::size_t> first_item_of_job;
    {
        std::unordered_map<std::string, std::size_t> job_of_address;
        for (std::size_t i = 0; i < work_items.size(); ++i) {
            // emplace keeps an existing mapping, and a new address gets the next job index.
            // Addresses A, B, A give job_of {0, 1, 0} and first_item_of_job {0, 1}.
            const auto [job, added] = job_of_address.emplace(work_items[i].address, first_item_of_job.size());
            if (added) {
                first_item_of_job.push_back(i);
            }
            job_of[i] = job->second;
        }
    }

    // Only the low 16 bits of the setting survive: 70000 becomes 4464.
    const auto pool_limit = static_cast<std::uint16_t>(parameters.max_concurrent_pings);
    const time_point_t before = system_now();
    const int elapsed_before = compute_duration(start_time, before);
    logger->write(level_t::info, tag,
                  "Starting ping diagnostics. Max concurrent pings: " + std::to_string(pool_limit) +
                      ". Elapsed time before starting ping diagnostics: " + std::to_string(elapsed_before) + "ms");
    // The pings end with the test: no ping starts after its time-out, and none runs past it.
    const long long deadline = now_ms() + time_left_ms(before);
    // Created on first use and kept for later calls.
    if (!ping_wrapper_factory) {
        ping_wrapper_factory = std::make_unique<Ping::WrapperFactory>();
    }
    // The pings' own lines would interleave unreadably when several run at once.
    Logger job_logger = *logger;
    if (pool_limit >= 2) {
        // Only the copy used by the pings changes; this method's own lines keep the original
        // logger's threshold.
        job_logger.threshold = 5;
    }

    // A limit of 0 (a value whose low 16 bits are 0) still needs one worker: the calling thread.
    const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(pool_limit, first_item_of_job.size()));
    // One slot per job, not per server. Each job index goes to exactly one worker, so each slot is
    // written by one thread only and needs no lock.
    std::vector<PendingPingResult> slots(first_item_of_job.size());
    // Shared job counter; fetch_add gives out each index once across all workers.
    std::atomic<std::size_t> next_job{0};

    const auto worker = [&]() noexcept {
        while (true) {
            const std::size_t i = next_job.fetch_add(1);
            // Indices past the end stop the worker; extra increments by other workers do no harm.
            if (i >= slots.size()) {
                return;
            }
            PendingPingResult& slot = slots[i];
            const PingWorkItem& item = work_items[first_item_of_job[i]];
            const long long start = now_ms();
            // A job reached after the deadline is recorded as a timeout. Its address is set so the
            // report can name it, and the duration update at the end of the loop is skipped.
            if (start >= deadline) {
                slot.address = item.address;
                slot.error = "Not pinged: the test time-out was reached";
                slot.error_key = Ping::err_to_string(Ping::err_t::timeout);
                continue;
            }
            // A failing ping fails its own server only: even the exits that end a probe of its
            // own come back here as exceptions.
            try {
                const exits_contained contained;
                slot.metric_data = item.metric_data;
                slot.group_document = item.group_document;
                slot.address = item.address;
                Ping::Parameters ping = ping_parameters(slot.address);
                set_ping_timeout(ping);
                // Whole seconds left, never below 1: 2500 ms left gives 2. The ping's own timeout
                // is only ever shortened here, never lengthened.
                const long long left_seconds = std::max<long long>(1, (deadline - start) / 1000);
                if (left_seconds < ping.timeout) {
                    ping.set_timeout(static_cast<int>(left_seconds), 1, 300);
                }
                // The wrapper is created into the slot; the report reads its test_result only when
                // no error was recorded.
                ping_wrapper_factory->create(job_logger, ping, slot.ping_wrapper);
                slot.ping_wrapper->run();
            } catch (const contained_exit& e) {
                slot.error = e.what();
                slot.error_key = ping_key(e.error_code());
            } catch (const Network_tools::exception& e) {
                slot.error = e.what();
                slot.error_key = ping_key(e.error_code());
            } catch (const Network_tools::Parameters::exception& e) {
                slot.error = e.what();
                slot.error_key = Ping::err_to_string(Ping::err_t::out_of_bounds_argument);
            } catch (const std::exception& e) {
                slot.error = e.what();
                slot.error_key = ping_key(0);
            } catch (...) {
                slot.error = "Unknown exception";
                slot.error_key = ping_key(0);
            }
            // Clamped to the int32 range before narrowing, so a jump in the wall clock cannot
            // overflow the field.
            slot.duration_ms = static_cast<std::int32_t>(std::clamp<long long>(now_ms() - start, std::numeric_limits<std::int32_t>::min(),
                                                                          std::numeric_limits<std::int32_t>::max()));
        }
    };

    std::vector<std::thread> threads;
    // Every started thread is joined, also when this thread leaves by an exception: no worker
    // may outlive the slots and work items it refers to.
    struct join_all {
        std::vector<std::thread>& threads;
        // Joins only threads still joinable. After the normal joins below nothing is left, so this
        // does its work only when an exception leaves early.
        ~join_all() {
            for (std::thread& thread : threads) {
                if (thread.joinable()) thread.join();
            }
        }
    } const joined{threads};
    // One thread fewer than workers, because the calling thread is the last worker.
    threads.reserve(workers - 1);
    for (std::size_t t = 1; t < workers; ++t) {
        try {
            threads.push_back(start_worker_thread(worker));
        } catch (const std::exception& e) {
            // The jobs stay in the shared queue: the threads that did start, this one included,
            // take them.
            logger->write(level_t::warning, tag, std::string("Cannot start a ping thread: ") + e.what());
            // Stops starting threads after the first failure; the threads already running share
            // the remaining jobs.
            break;
        }
    }
    // The calling thread takes jobs too; with a single worker it runs every job itself.
    worker();
    for (std::thread& thread : threads) {
        thread.join();
    }

    // Results are applied per server, not per job: every server sharing an address gets the result
    // of that address's one slot, written through its own group document's allocator.
    for (std::size_t i = 0; i < work_items.size(); ++i) {
        const PingWorkItem& item = work_items[i];
        const PendingPingResult& slot = slots[job_of[i]];
        logger->write(level_t::debug, tag,
                      "Ping diagnostics for " + slot.address + " took: " + std::to_string(slot.duration_ms) + "ms");
        if (slot.error.empty()) {
            logger->write(level_t::debug, tag,
                          "Applying ping diagnostics for " + slot.address + ":\n" +
                              slot.ping_wrapper->test_result.to_string());
            Results::add_ping_results(item.metric_data, item.group_document->GetAllocator(),
                                      slot.ping_wrapper->test_result);
        } else {
            logger->write(level_t::warning, tag, "Ping diagnostics error for " + slot.address + ": " + slot.error);
            Results::add_ping_error(item.metric_data, item.group_document->GetAllocator(), slot.error_key);
        }
    }
    // The count is of servers, so addresses named several times are counted once per server.
    logger->write(level_t::info, tag,
                  "Ping diagnostics completed. Processed " + std::to_string(work_items.size()) +
                      " servers. Elapsed time after ping diagnostics: " +
                      std::to_string(compute_duration(start_time, system_now())) + "ms");
}

}  // namespace Network_tools::Namewalk
