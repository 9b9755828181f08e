/*
 * Runs a name lookup on a detached thread and waits on a condition variable for at most the limit.
 * The thread and the waiter share one heap Outcome, so a lookup that outlives the wait still
 * writes into live memory. Empty hosts and IP literals skip the thread entirely.
 */
#include "ksvlibrary/Networking/BoundedResolution.hpp"

#include "ksvlibrary/Networking/NetworkingHelpers.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace KsvLibrary::Networking {

namespace {

// What the lookup thread hands back; shared, so that an abandoned lookup finishes into it.
struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<AddressInfoList> list;
    std::exception_ptr error;
};

}  // namespace

std::optional<AddressInfoList> ResolveWithin(std::shared_ptr<IDnsResolutionStrategy> const& strategy,
                                             std::string const& host, std::string const& service,
                                             AddressFamilyEnum family, SocketType socketType,
                                             std::chrono::milliseconds limit) {
    // An empty host or an IP literal goes straight to the strategy on this thread, and the
    // strategy decides what an empty host gives.
    if (host.empty() || NetworkingHelpers::GetAddressType(host) != AddressFamilyEnum::Any) {
        return strategy->Resolve(host, service, family, socketType);
    }
    auto outcome = std::make_shared<Outcome>();
    try {
        // The lambda copies host, service and the strategy pointer, so after a time-out nothing it
        // touches lives in the caller's frame.
        std::thread([outcome, strategy, host, service, family, socketType] {
            std::optional<AddressInfoList> list;
            std::exception_ptr error;
            try {
                list.emplace(strategy->Resolve(host, service, family, socketType));
            } catch (...) {
                error = std::current_exception();
            }
            // The result is built before the lock is taken, so the waiter never waits on the mutex
            // during the lookup itself.
            std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->list = std::move(list);
            outcome->error = error;
            outcome->finished = true;
            outcome->done.notify_all();
        }).detach();
    } catch (std::system_error const&) {
        // No thread to be had: the lookup runs here, as long as it takes.
        return strategy->Resolve(host, service, family, socketType);
    }
    std::unique_lock<std::mutex> lock(outcome->mutex);
    // The predicate covers spurious wake-ups and a result stored before the wait began. False
    // means the limit passed while finished was still unset.
    if (!outcome->done.wait_for(lock, limit, [&] { return outcome->finished; })) {
        return std::nullopt;
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    return std::move(outcome->list);
}

}  // namespace KsvLibrary::Networking
