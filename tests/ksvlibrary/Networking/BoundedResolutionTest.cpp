/*
 * Tests ResolveWithin, which runs a name lookup through an IDnsResolutionStrategy under a time
 * limit and returns an empty optional when the limit passes first. GatedStrategy blocks each
 * lookup on a shared Gate until the test opens it and records the thread it ran on; it then
 * answers with one numeric address or throws XNameResolutionError. The tests check that a silent
 * lookup is left behind at the limit, that answers and refusals pass through from a separate
 * thread, and that literals stay on the calling thread.
 */
#include "ErrorText.hpp"
#include "ksvlibrary/Networking/BoundedResolution.hpp"
#include "ksvlibrary/Networking/XNameResolutionError.hpp"

#include <arpa/inet.h>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <thread>

namespace {

using namespace KsvLibrary::Networking;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A resolver that holds every lookup until the test opens its gate (bounded), then answers
// 192.0.2.7 or refuses the name. It notes the thread each lookup ran on.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    // Each lookup writes it under the mutex; default-constructed, it matches no running thread.
    std::thread::id ranOn;

    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
};

class GatedStrategy : public IDnsResolutionStrategy {
public:
    GatedStrategy(std::shared_ptr<Gate> gate, bool resolves) : gate_(std::move(gate)), resolves_(resolves) {}

    AddressInfoList Resolve(std::string const& host, std::string const& service, AddressFamilyEnum family) override {
        return Resolve(host, service, family, SocketType::Stream);
    }
    AddressInfoList Resolve(std::string const& host, std::string const&, AddressFamilyEnum, SocketType) override {
        {
            std::unique_lock<std::mutex> lock(gate_->mutex);
            gate_->ranOn = std::this_thread::get_id();
            // The 60 s cap lets an abandoned lookup end even if the gate is never opened.
            gate_->opened.wait_for(lock, 60s, [&] { return gate_->open; });
        }
        if (!resolves_) {
            throw XNameResolutionError("Failed to resolve hostname: " + host);
        }
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* nodes = nullptr;
        // AI_NUMERICHOST keeps the answer away from the name service.
        EXPECT_EQ(::getaddrinfo("192.0.2.7", nullptr, &hints, &nodes), 0);
        return AddressInfoList(AddressInfoList::List(nodes));
    }

private:
    // Shared, so an abandoned lookup can still reach the gate after the test that made it has
    // returned.
    std::shared_ptr<Gate> gate_;
    bool resolves_;
};

std::string AddressOf(AddressInfoList const& list) {
    char text[INET6_ADDRSTRLEN] = {};
    // Reads the current node as IPv4, which holds for the only address GatedStrategy returns.
    auto const* v4 = reinterpret_cast<sockaddr_in const*>(list.GetCurrentNode()->ai_addr);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return text;
}

// A resolver that does not answer: the lookup is abandoned at the limit, not waited out.
TEST(KsvBoundedResolution, UnansweredLookupIsAbandonedAtTheLimit) {
    auto gate = std::make_shared<Gate>();
    auto strategy = std::make_shared<GatedStrategy>(gate, true);
    auto const start = Clock::now();
    auto const list = ResolveWithin(strategy, "silent.test", "80", AddressFamilyEnum::IPv4, SocketType::Stream, 300ms);
    auto const elapsed = Clock::now() - start;
    EXPECT_FALSE(list.has_value());
    // At least the limit has passed, but far less than the lookup's own 60 s wait.
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 30s) << "the lookup was waited out";
    // The abandoned lookup finishes by itself, into state it shares.
    gate->Open();
}

TEST(KsvBoundedResolution, AnswersAndRefusalsWithinTheLimitPass) {
    for (bool const resolves : {true, false}) {
        auto gate = std::make_shared<Gate>();
        // Opened first, so the lookup answers at once and the 30 s limit is never reached.
        gate->Open();
        auto strategy = std::make_shared<GatedStrategy>(gate, resolves);
        if (resolves) {
            auto const list = ResolveWithin(strategy, "peer.test", "80", AddressFamilyEnum::IPv4, SocketType::Stream, 30s);
            ASSERT_TRUE(list.has_value());
            EXPECT_EQ(AddressOf(*list), "192.0.2.7");
        } else {
            EXPECT_EQ(ksvtest::ErrorOf<XNameResolutionError>([&] {
                          ResolveWithin(strategy, "nx.test", "80", AddressFamilyEnum::IPv4, SocketType::Stream, 30s);
                      }),
                      "Failed to resolve hostname: nx.test");
        }
        EXPECT_NE(gate->ranOn, std::this_thread::get_id()) << "a name is looked up on a thread of its own";
    }
}

// Literals and the empty host never wait for a resolver: no thread for them.
TEST(KsvBoundedResolution, LiteralsAreConvertedOnTheCallingThread) {
    for (std::string const host : {"192.0.2.9", "2001:db8::1"}) {
        auto gate = std::make_shared<Gate>();
        gate->Open();
        auto strategy = std::make_shared<GatedStrategy>(gate, true);
        EXPECT_TRUE(ResolveWithin(strategy, host, "80", AddressFamilyEnum::IPv4, SocketType::Stream, 30s).has_value());
        // The strategy still ran, but on the caller's thread.
        EXPECT_EQ(gate->ranOn, std::this_thread::get_id()) << host;
    }
}

}  // namespace
