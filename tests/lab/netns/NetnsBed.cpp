/*
 * Drives the bed's shell script through each lifecycle step. The constructor has it build the
 * namespaces under a prefix unique to the process and object, then reads its "env" output into a
 * variable map. The destructor has it tear everything down, and peers are started and stopped
 * through it too. Commands in a node run either through `ip netns exec` or through a Sandbox bound
 * to the node's namespace. The nft rule sets that duplicate or rewrite answers are built as
 * command strings and fed one at a time through nft().
 */
#include "lab/netns/NetnsBed.hpp"

#include <atomic>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace hvtest {

namespace {

// Bringing the bed up or down, or a peer up: a few dozen `ip` calls, each slow on a busy
// machine; the script bounds its own waits below this.
constexpr std::chrono::seconds bed_limit{600};

}  // namespace

std::string NetnsBed::script() { return std::string(HV_SOURCE_DIR) + "/tests/lab/netns/hv-netns-bed"; }
std::string NetnsBed::peer_program() { return std::string(HV_TEST_BIN_DIR) + "/hv-lab-peer"; }

bool NetnsBed::available() {
    // Caches the result: -1 means not yet checked, so ip and nft are probed at most once per
    // process.
    static int verdict = -1;
    if (verdict < 0) {
        verdict = Sandbox::available() && run_plain({"ip", "-V"}).status == 0 && run_plain({"nft", "--version"}).status == 0
                      ? 1
                      : 0;
    }
    return verdict == 1;
}

NetnsBed::NetnsBed(Layout layout) {
    static std::atomic<int> counter{0};
    // The pid separates processes and the counter separates beds within one process, e.g. pid 1234
    // and a third bed give "hvb1234x2".
    prefix_ = "hvb" + std::to_string(getpid()) + "x" + std::to_string(counter++);
    RunResult up = run_plain({script(), layout == Layout::path ? "up" : "containers", prefix_, peer_program()}, bed_limit);
    if (up.status != 0) {
        // A failed "up" may leave some namespaces behind, so "down" runs before the throw; up_
        // stays false, so no destructor runs a second teardown.
        run_plain({script(), "down", prefix_}, bed_limit);
        throw std::runtime_error("test bed did not come up: " + up.err);
    }
    up_ = true;
    // Each output line reads NAME=value and is split at its first '=', so a value may itself hold
    // '='. Lines without '=' are skipped, and a repeated name keeps its last value. This call uses
    // run_plain's default time limit, not bed_limit.
    std::istringstream lines(run_plain({script(), "env", prefix_}).out);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) {
            vars_[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
}

NetnsBed::~NetnsBed() {
    if (up_) {
        run_plain({script(), "down", prefix_}, bed_limit);
    }
}

std::string NetnsBed::var(const std::string& name) const {
    auto it = vars_.find(name);
    if (it == vars_.end()) {
        throw std::out_of_range("no test-bed variable " + name);
    }
    return it->second;
}

RunResult NetnsBed::exec(const std::string& node, const std::vector<std::string>& argv) const {
    // ns(node) joins the prefix and the node name, e.g. "hvb1234x2-h1".
    std::vector<std::string> full = {"ip", "netns", "exec", ns(node)};
    full.insert(full.end(), argv.begin(), argv.end());
    return run_plain(full);
}

std::string NetnsBed::nft(const std::string& node, const std::vector<std::string>& commands) const {
    for (const auto& command : commands) {
        // The whole command goes to nft as one argument, which nft parses itself.
        RunResult r = exec(node, {"nft", command});
        if (r.status != 0) {
            return command + ": " + r.err;
        }
    }
    return "";
}

std::unique_ptr<Sandbox> NetnsBed::sandbox(const std::string& node) const {
    auto box = std::make_unique<Sandbox>();
    box->use_netns(ns(node));
    return box;
}

RunResult NetnsBed::run(const std::string& node, const std::vector<std::string>& argv,
                        std::chrono::milliseconds timeout) const {
    auto box = sandbox(node);
    RunOptions options;
    options.argv = argv;
    options.timeout = timeout;
    return box->run(options);
}

bool NetnsBed::duplicate_answers() const {
    const struct {
        std::string family, to, types;
    } copies[] = {
        {"ip", var("H1_V4"), "icmp type { time-exceeded, destination-unreachable, echo-reply }"},
        {"ip6", var("H1_V6"), "icmpv6 type { time-exceeded, destination-unreachable, echo-reply }"},
    };
    // Returns at the first family that fails, so the IPv4 rules may already be in place when false
    // comes back for IPv6.
    for (const auto& c : copies) {
        if (!nft("r1", {"add table " + c.family + " duplicate",
                        "add chain " + c.family + " duplicate forward { type filter hook forward priority 0; }",
                        "add rule " + c.family + " duplicate forward " + c.family + " daddr " + c.to + " " +
                            c.types + " dup to " + c.to + " device eth0"})
                 .empty()) {
            return false;
        }
    }
    return true;
}

bool NetnsBed::rewrite_answers(const Rewrite& how) const {
    // Our kernel resets each rewritten SYN-ACK towards the other address, so the reset never
    // reaches the connection h2 half opened; with state kept, h2 would answer the next probe
    // on the same ports with a reset from its own address. Cookies keep no state.
    if (exec("h2", {"sysctl", "-qw", "net.ipv4.tcp_syncookies=2"}).status != 0) {
        return false;
    }
    // f picks both the nft family and the _V4/_V6 suffix of the variables, e.g. "6" gives "ip6"
    // and H2_V6.
    for (const std::string f : {"4", "6"}) {
        const std::string family = f == "4" ? "ip" : "ip6";
        const std::string table = family + " rewrite";
        const std::string from = family + " saddr " + var(how.from + "_V" + f);
        // numgen counts only the packets the matches before it let through: every second
        // answer of the rule's own kind.
        const std::string which = how.every_second ? " numgen inc mod 2 == 1" : "";
        // Both rules share this tail, so echo replies and SYN-ACKs add to the one counter
        // "rewritten" of the family.
        const std::string to = which + " counter name rewritten notrack " + family + " saddr set " + var("FLAKY_V" + f);
        // Only the SYN-ACK rule gets this suffix.
        const std::string flags = how.tcp_flags.empty() ? "" : " tcp flags set " + how.tcp_flags;
        // Adding first makes the delete succeed whether or not the table existed, so the second
        // add always starts an empty table and a zeroed counter.
        if (!nft("r1", {"add table " + table, "delete table " + table, "add table " + table,
                        "add counter " + table + " rewritten",
                        "add chain " + table + " back { type filter hook prerouting priority raw; }",
                        "add rule " + table + " back " + from + (f == "4" ? " icmp" : " icmpv6") + " type echo-reply" + to,
                        "add rule " + table + " back " + from + " tcp flags & (syn | ack) == syn | ack" + to + flags})
                 .empty()) {
            return false;
        }
    }
    return true;
}

int NetnsBed::rewritten(const std::string& family) const {
    RunResult r = exec("r1", {"nft", "list", "counter", family == "4" ? "ip" : "ip6", "rewrite", "rewritten"});
    std::smatch m;
    // Gives -1 when the listing fails (no rewrite table yet) or shows no "packets N".
    return r.status == 0 && std::regex_search(r.out, m, std::regex(R"(packets (\d+))")) ? std::stoi(m[1]) : -1;
}

void NetnsBed::start_peer(const std::string& node, const std::string& name, const std::vector<std::string>& argv) const {
    // The script receives the full namespace name, not the node name, and records the peer under
    // `name` for stop and teardown.
    std::vector<std::string> full = {script(), "peer", prefix_, ns(node), name};
    full.insert(full.end(), argv.begin(), argv.end());
    RunResult r = run_plain(full, bed_limit);
    if (r.status != 0) {
        throw std::runtime_error("peer " + name + " did not start: " + r.err);
    }
}

void NetnsBed::start_bulk(const std::string& node, const std::string& name, const std::string& address,
                          const std::string& port, int seconds, long mebibytes, long rate) const {
    // The limits are passed as decimal text; rate 0 is the default.
    start_peer(node, name,
               {peer_program(), "bulk-send", address, port, std::to_string(seconds), std::to_string(mebibytes),
                std::to_string(rate)});
}

void NetnsBed::stop_peer(const std::string& name) const {
    RunResult r = run_plain({script(), "stop", prefix_, name}, bed_limit);
    if (r.status != 0) {
        throw std::runtime_error("peer " + name + " did not stop: " + r.err);
    }
}

}  // namespace hvtest
