#pragma once

// A running DNS lab (tests/lab/dns/lab): a whole DNS hierarchy served by named on loopback
// addresses of a network namespace of its own, for end-to-end tests of the DNS probes.
//
//   hvtest::DnsLab lab;                       // brings it up (about a second)
//   hvtest::Sandbox box;
//   lab.attach(box);                          // the lab's netns, resolver and HV_dig/HV_delv
//   auto r = box.run(lab.inside({"/opt/Halvorn/Tools/bind/HV_delv", "-t", "a", "www.secure.test"}));
//
// The destructor stops the lab's servers by PID and removes its namespace and files.

#include "blackbox/Sandbox.hpp"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace hvtest {

class DnsLab {
public:
    // Throws std::runtime_error, with the lab's own message, when the lab does not come up.
    DnsLab();
    ~DnsLab();
    DnsLab(const DnsLab&) = delete;
    DnsLab& operator=(const DnsLab&) = delete;

    // True when this process can run a lab (root, namespaces, named); tests skip otherwise.
    static bool available();

    const std::string& netns() const { return value("LAB_NETNS"); }
    const std::string& dir() const { return value("LAB_DIR"); }
    // The delv trust-anchor file of the lab's signed root (format of "delv -a").
    const std::string& anchor_file() const { return value("LAB_ANCHOR"); }

    // Servers. Every address answers on port 53.
    const std::string& resolver() const { return value("LAB_RESOLVER"); }    // recursive, validating
    const std::string& resolver6() const { return value("LAB_RESOLVER6"); }  // the same over IPv6
    const std::string& refuser() const { return value("LAB_REFUSER"); }      // REFUSED, EDE 18
    std::vector<std::string> root_servers() const { return values("LAB_ROOT_SERVERS"); }
    std::vector<std::string> tld_servers() const { return values("LAB_TLD_SERVERS"); }  // test., arpa.
    const std::string& tld2_server() const { return value("LAB_TLD2_SERVER"); }         // example.
    std::vector<std::string> auth_servers() const { return values("LAB_AUTH_SERVERS"); }
    const std::string& hoster_server() const { return value("LAB_HOSTER_SERVER"); }
    const std::string& blackhole() const { return value("LAB_BLACKHOLE"); }  // never answers
    const std::string& closed() const { return value("LAB_CLOSED"); }        // the port refuses
    const std::string& empty() const { return value("LAB_EMPTY"); }          // NOERROR, no record
    // Endless zone transfers; CHAOS queries truncated, then TCP closed without an answer.
    const std::string& hostile() const { return value("LAB_HOSTILE"); }

    // Zones.
    const std::string& tld() const { return value("LAB_TLD"); }
    const std::string& zone() const { return value("LAB_ZONE"); }                  // unsigned, glue
    const std::string& signed_zone() const { return value("LAB_ZONE_SIGNED"); }
    const std::string& broken_zone() const { return value("LAB_ZONE_BROKEN"); }    // DS mismatch
    const std::string& noglue_zone() const { return value("LAB_ZONE_NOGLUE"); }
    const std::string& lame_zone() const { return value("LAB_ZONE_LAME"); }        // server silent
    const std::string& closed_zone() const { return value("LAB_ZONE_CLOSED"); }    // server refuses
    const std::string& reverse_zone() const { return value("LAB_ZONE_REVERSE"); }

    // Any line of the lab's description ("lab env"); throws std::out_of_range for an unknown key.
    const std::string& value(const std::string& key) const;
    // A value that lists several words.
    std::vector<std::string> values(const std::string& key) const;

    // The resolv.conf of the lab's namespace: the lab resolver only.
    std::string resolv_conf() const;
    // Prepares a sandbox to run in the lab: its namespace, its resolv.conf, and the adapters
    // installed as /opt/Halvorn/Tools/bind/HV_dig and HV_delv.
    void attach(Sandbox& box) const;
    // The command line that runs `argv` with the lab's trust anchor as delv's default anchor;
    // to be run through an attached sandbox.
    std::vector<std::string> inside(const std::vector<std::string>& argv) const;
    // Runs `argv` in the lab (a fresh attached sandbox, the lab's anchor in place).
    RunResult run(const std::vector<std::string>& argv,
                  std::chrono::milliseconds timeout = default_run_limit) const;

private:
    std::map<std::string, std::string> env_;
};

}  // namespace hvtest
