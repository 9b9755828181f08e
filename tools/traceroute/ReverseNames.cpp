#include "traceroute/ReverseNames.hpp"

#include <algorithm>
#include <netdb.h>
#include <resolv.h>
#include <system_error>

namespace hvprobe {

namespace {

// Where no thread looks names up beside the probing, the run does it itself once the
// probing is over, and its hop lines wait for that. A resolver that never answers would hold
// one look-up for its whole time-out (ten seconds with the defaults), far past the time the
// run's caller gives it. So each look-up of the run's own gets one try, of the whole seconds
// left until `until`. With several name servers the resolver waits the try's time on the first
// and a doubling share of it on each further one, about as long again each: the time is split
// between them, a second each at the least. The resolver keeps these settings over its
// configuration. They are this thread's alone, and no worker exists where they are made.
void bound_own_lookup(std::chrono::steady_clock::time_point until) {
    if (!(_res.options & RES_INIT) && res_init() != 0) {
        return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now());
    const long long servers = std::max(1, _res.nscount);
    // Never longer than the resolver's own setting.
    _res.retrans = static_cast<int>(std::clamp<long long>(left.count() / servers, 1, std::max(_res.retrans, 1)));
    _res.retry = 1;
}

}  // namespace

ReverseNames::ReverseNames(Lookup lookup, std::size_t workers)
    : shared_(std::make_shared<Shared>()), lookup_(std::move(lookup)), max_workers_(workers == 0 ? 1 : workers) {}

ReverseNames::~ReverseNames() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
        shared_->queue.clear();
    }
    shared_->changed.notify_all();
    // A worker may sit in a look-up for many seconds more; it holds its own share of the
    // state and ends by itself, or with the process.
    for (auto& t : workers_) {
        t.detach();
    }
}

void ReverseNames::work(std::shared_ptr<Shared> shared, Lookup lookup) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (!shared->stopping) {
        if (shared->queue.empty()) {
            shared->changed.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
            continue;
        }
        Address address = shared->queue.front();
        shared->queue.pop_front();
        lock.unlock();
        std::optional<std::string> name = lookup(address);
        lock.lock();
        shared->results[address] = name;
        shared->changed.notify_all();
    }
}

void ReverseNames::request(const Address& address) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->results.count(address)) {
        return;
    }
    shared_->results[address] = std::nullopt;
    shared_->queue.push_back(address);
    if (workers_.size() < max_workers_) {
        try {
            workers_.emplace_back(work, shared_, lookup_);
        } catch (const std::system_error&) {
            // No room for a thread now: the workers there are take the address, or wait().
        }
    }
    shared_->changed.notify_all();
}

bool ReverseNames::done(const Address& address) const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto it = shared_->results.find(address);
    return it != shared_->results.end() && it->second.has_value();
}

std::string ReverseNames::name(const Address& address) const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto it = shared_->results.find(address);
    if (it != shared_->results.end() && it->second && *it->second) {
        return **it->second;
    }
    return address.text();
}

bool ReverseNames::wait(const std::vector<Address>& addresses, std::chrono::steady_clock::time_point until) const {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (!helped()) {
        for (const auto& a : addresses) {
            auto queued = std::find(shared_->queue.begin(), shared_->queue.end(), a);
            if (queued == shared_->queue.end() || std::chrono::steady_clock::now() >= until) {
                continue;
            }
            shared_->queue.erase(queued);
            lock.unlock();
            bound_own_lookup(until);
            std::optional<std::string> name = lookup_(a);
            lock.lock();
            shared_->results[a] = name;
        }
    }
    return shared_->changed.wait_until(lock, until, [&] {
        for (const auto& a : addresses) {
            auto it = shared_->results.find(a);
            if (it == shared_->results.end() || !it->second) {
                return false;
            }
        }
        return true;
    });
}

std::optional<std::string> ReverseNames::system_lookup(const Address& address) {
    sockaddr_storage ss;
    socklen_t length = address.to_sockaddr(ss);
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&ss), length, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0) {
        return std::string(host);
    }
    return std::nullopt;
}

}  // namespace hvprobe
