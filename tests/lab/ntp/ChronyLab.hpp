#pragma once

// A running NTP lab (tests/lab/ntp/chrony-lab): chronyd serving its own clock on loopback
// of a network namespace of its own.
//
//   hvtest::ChronyLab lab;                     // up (well under a second)
//   auto r = lab.run({HV_BIN_DIR "/tickwright", "-u", "hv-ntp://" + lab.server()});
//   auto view = lab.tracking();                // chronyc's report, field by field
//
// The destructor stops chronyd by PID and removes the namespace and the lab's files.

#include "blackbox/Require.hpp"
#include "blackbox/Sandbox.hpp"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace hvtest {

class ChronyLab {
public:
    // Throws std::runtime_error, with the lab's own message, when the lab does not come up.
    ChronyLab();
    ~ChronyLab();
    ChronyLab(const ChronyLab&) = delete;
    ChronyLab& operator=(const ChronyLab&) = delete;

    // Root, namespaces and chrony are there.
    static bool available();

    const std::string& netns() const { return value("LAB_NETNS"); }
    const std::string& server() const { return value("LAB_SERVER"); }    // 127.0.0.1, port 123
    const std::string& server6() const { return value("LAB_SERVER6"); }  // ::1, port 123
    const std::string& value(const std::string& key) const;

    // chronyc's "tracking" report: "Stratum" -> "8", "Root delay" -> "0.000000000 seconds" ...
    std::map<std::string, std::string> tracking() const;
    // Sets the server's time `seconds` away from the system clock (which stays as it is); it
    // keeps that offset, and tracking() reports it.
    void shift(int seconds) const;
    // Runs a program in the lab's namespace (private mounts, a resolv.conf naming loopback).
    RunResult run(const std::vector<std::string>& argv,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    std::map<std::string, std::string> env_;
};

}  // namespace hvtest

// A skip outside CI, a failure in CI (see blackbox/Require.hpp).
#define REQUIRE_NTP_LAB() HV_REQUIRE(::hvtest::ChronyLab::available(), "needs root, namespaces and chrony")
