#pragma once

// The network-namespace test bed from GoogleTest: h1 - r1 - r2 - h2 (see hv-netns-bed for
// the addresses, routes and peers). Each NetnsBed object brings up its own bed under a
// unique prefix and removes it, peers included, when it is destroyed, so tests may run in
// parallel.
//
//   REQUIRE_NETNS_BED();                                // a skip outside CI, a failure in CI
//   hvtest::NetnsBed bed;
//   auto r = bed.run("h1", {HV_BIN_DIR "/HV_traceroute", "-I", "-n", bed.var("H2_V4")});
//
// Programs started with run() see the namespace's network, a private mount namespace with
// an empty /opt (plus the tools given to the sandbox) and a resolv.conf naming only the
// loopback, so no name look-up and no packet leaves the bed.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blackbox/Require.hpp"
#include "blackbox/Sandbox.hpp"

namespace hvtest {

class NetnsBed {
public:
    // The four nodes of a path (h1, r1, r2, h2), or a container host (b, c1, c2, up): a
    // namespace that routes and masquerades for two containers on a bridge.
    enum class Layout { path, containers };
    explicit NetnsBed(Layout layout = Layout::path);
    ~NetnsBed();
    NetnsBed(const NetnsBed&) = delete;
    NetnsBed& operator=(const NetnsBed&) = delete;

    // Root, namespaces and the tools the bed needs (ip, nft) are there.
    static bool available();

    const std::string& prefix() const { return prefix_; }
    // The namespace of a node: "h1", "r1", "r2" or "h2"; "b", "c1", "c2" or "up".
    std::string ns(const std::string& node) const { return prefix_ + "-" + node; }
    // An address or port of the bed by its variable name: H2_V4, R1_V6, UNREACHABLE_V4,
    // PROHIBITED_V6, SILENT_V4, TCP_OPEN, TCP_CLOSED, QUIC_PORT, SMALL_MTU ...
    std::string var(const std::string& name) const;

    // Runs a command in the node's namespace without further isolation (ip, sysctl, nft).
    RunResult exec(const std::string& node, const std::vector<std::string>& argv) const;
    // Runs nft with each command in turn in the node's namespace, stopping at the first one
    // refused: "" when all went in, else the refused command and nft's complaint.
    std::string nft(const std::string& node, const std::vector<std::string>& commands) const;
    // A sandbox (private mounts, own resolv.conf) whose runs happen in the node's namespace.
    std::unique_ptr<Sandbox> sandbox(const std::string& node = "h1") const;
    // Runs a program in a fresh sandbox in the node's namespace.
    RunResult run(const std::string& node, const std::vector<std::string>& argv,
                  std::chrono::milliseconds timeout = default_run_limit) const;
    // Makes r1 send h1 a second copy of every ICMP error and echo reply it forwards, as a
    // path that duplicates packets does. False when nft refused a rule.
    bool duplicate_answers() const;
    // How r1 rewrites answers: whose, which of them, and what else it changes.
    struct Rewrite {
        std::string from = "H2";   // the node whose answers (a variable without _V4/_V6)
        bool every_second = false; // only every second answer of a kind and family
        std::string tcp_flags;     // nft flags the rewritten SYN-ACKs carry instead, e.g. "syn | ack | fin"
    };
    // Makes r1 rewrite the source of h2's echo replies and SYN-ACKs (IPv4 and IPv6) to h2's
    // other ("flaky") address on their way back, as a middle box would, and makes h2 answer
    // SYNs with cookies. A later call replaces what an earlier one set up, its count
    // included. False when a command was refused.
    bool rewrite_answers(const Rewrite& how) const;
    bool rewrite_answers() const { return rewrite_answers(Rewrite{}); }
    // How many answers of the family ("4" or "6") r1 has rewritten; -1 before rewrite_answers.
    int rewritten(const std::string& family) const;
    // Starts a long-running peer in a node; it is stopped by PID when the bed goes down.
    void start_peer(const std::string& node, const std::string& name, const std::vector<std::string>& argv) const;
    // Stops a peer that start_peer started (by its PID; bounded).
    void stop_peer(const std::string& name) const;
    // Starts a peer in a node that sends bulk TCP to an address and port of the bed, as fast as
    // the connection takes it (or at `rate` MiB/s), for at most `seconds` and `mebibytes`; it is
    // under way on return.
    void start_bulk(const std::string& node, const std::string& name, const std::string& address,
                    const std::string& port, int seconds, long mebibytes, long rate = 0) const;

    // The bed's scripts and peer program.
    static std::string script();
    static std::string peer_program();

private:
    std::string prefix_;
    std::map<std::string, std::string> vars_;
    bool up_ = false;
};

}  // namespace hvtest

#define REQUIRE_NETNS_BED() HV_REQUIRE(::hvtest::NetnsBed::available(), "needs root, network namespaces, ip and nft")
