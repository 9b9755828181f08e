#include "traceroute/ReverseNames.hpp"

#include <algorithm>
#include <netdb.h>
#include <system_error>

namespace hvprobe {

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
