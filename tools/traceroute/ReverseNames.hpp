#pragma once

// Reverse look-ups of hop addresses beside the probing. A look-up may take seconds (a
// resolver that does not answer); the probing must not wait for it, and the hop lines
// wait for their names only within a bound of their own, after which the address stands
// for the name. Look-ups that outlast their bound go on in the background; a later hop
// with the same address gets the name once it is there.
//
// The workers are a help, not a need: where no thread can be made (a task limit), the
// look-ups go to the workers there are, or, with none at all, to whoever waits for them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "traceroute/Packet.hpp"

namespace hvprobe {

class ReverseNames {
public:
    // The name of an address, or nothing when it has none; may block for long.
    using Lookup = std::function<std::optional<std::string>(const Address&)>;

    // `workers`: look-ups that run at once.
    explicit ReverseNames(Lookup lookup, std::size_t workers = 4);
    // Returns at once: workers still inside a look-up are left to finish on their own.
    ~ReverseNames();
    ReverseNames(const ReverseNames&) = delete;
    ReverseNames& operator=(const ReverseNames&) = delete;

    // Starts the look-up of an address (once per address); with no worker to take it, it
    // waits for wait().
    void request(const Address& address);
    // Some worker looks addresses up beside the caller.
    bool helped() const { return !workers_.empty(); }
    // The look-up has ended (with a name or without).
    bool done(const Address& address) const;
    // The name, or the address text while the look-up runs or when there is no name.
    std::string name(const Address& address) const;
    // Waits until the look-ups of all `addresses` have ended or `until` passes; true when
    // they all ended. With no worker, does those look-ups itself, starting none after `until`
    // and giving the system's resolver the time left for each (one may outlast it by up to a
    // second per name server).
    bool wait(const std::vector<Address>& addresses, std::chrono::steady_clock::time_point until) const;

    // The system's reverse look-up (getnameinfo).
    static std::optional<std::string> system_lookup(const Address& address);

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Address> queue;
        std::map<Address, std::optional<std::optional<std::string>>> results;  // empty optional: running
        bool stopping = false;
    };
    static void work(std::shared_ptr<Shared> shared, Lookup lookup);

    std::shared_ptr<Shared> shared_;
    Lookup lookup_;
    std::size_t max_workers_;
    std::vector<std::thread> workers_;
};

}  // namespace hvprobe
