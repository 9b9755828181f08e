/*
 * Drives an NTP lab through its shell script. The constructor runs the script's "up" command and
 * keeps the KEY=value lines it prints. tracking, shift and the destructor pass the stored LAB_DIR
 * back to the script, each through run_plain with a thirty-second limit. run instead starts a
 * program in a fresh Sandbox joined to the lab's network namespace.
 */
#include "lab/ntp/ChronyLab.hpp"

#include <sstream>
#include <stdexcept>
#include <unistd.h>

#ifndef HV_SOURCE_DIR
#error "HV_SOURCE_DIR must be defined"
#endif

namespace hvtest {

namespace {

const std::string lab_script = std::string(HV_SOURCE_DIR) + "/tests/lab/ntp/chrony-lab";
constexpr std::chrono::seconds limit{30};

// "Key : value" lines (as chronyc prints them) or "KEY=value" lines (as the lab does).
std::map<std::string, std::string> fields(const std::string& text, const std::string& separator) {
    std::map<std::string, std::string> map;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find(separator);
        if (at == std::string::npos) {
            continue;
        }
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(' '));
            // On an all-space string the first erase empties it, and npos + 1 wraps to 0, so this
            // erase does nothing.
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        };
        map[trim(line.substr(0, at))] = trim(line.substr(at + separator.size()));
    }
    return map;
}

}  // namespace

bool ChronyLab::available() {
    return geteuid() == 0 && access("/usr/sbin/chronyd", X_OK) == 0 && access("/usr/bin/chronyc", X_OK) == 0 &&
           Sandbox::available();
}

ChronyLab::ChronyLab() {
    RunResult up = run_plain({lab_script, "up"}, limit);
    env_ = fields(up.out, "=");
    // LAB_DIR is required because every later script call needs it.
    if (up.status != 0 || up.timed_out || env_.count("LAB_DIR") == 0) {
        // A throwing constructor gets no destructor call, so a half-built lab that reported its
        // directory must be taken down here.
        if (env_.count("LAB_DIR") != 0) {
            run_plain({lab_script, "down", env_["LAB_DIR"]}, limit);
        }
        throw std::runtime_error("the NTP lab did not come up (status " + std::to_string(up.status) + "): " + up.err);
    }
}

ChronyLab::~ChronyLab() { run_plain({lab_script, "down", value("LAB_DIR")}, limit); }

const std::string& ChronyLab::value(const std::string& key) const {
    auto found = env_.find(key);
    if (found == env_.end()) {
        throw std::out_of_range("the NTP lab has no " + key);
    }
    return found->second;
}

std::map<std::string, std::string> ChronyLab::tracking() const {
    RunResult report = run_plain({lab_script, "tracking", value("LAB_DIR")}, limit);
    if (report.status != 0) {
        throw std::runtime_error("chronyc tracking failed: " + report.err);
    }
    return fields(report.out, " : ");
}

void ChronyLab::shift(int seconds) const {
    RunResult result = run_plain({lab_script, "shift", value("LAB_DIR"), std::to_string(seconds)}, limit);
    if (result.status != 0) {
        throw std::runtime_error("chronyc settime failed: " + result.err);
    }
}

RunResult ChronyLab::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
    Sandbox box;
    box.use_netns(netns());
    RunOptions options;
    options.argv = argv;
    options.timeout = timeout;
    return box.run(options);
}

}  // namespace hvtest
