/*
 * Brings up a DNS lab by running the lab script's up step and reading each KEY=VALUE line it
 * prints into env_. It stops the lab with the script's down step and the lab directory. Every
 * getter goes through value(), which throws for an absent key, so the constructor insists on
 * LAB_DIR before it returns. attach() and inside() prepare a sandbox and a command line, and run()
 * combines them for one command.
 */
#include "lab/dns/DnsLab.hpp"

#include <sstream>
#include <stdexcept>
#include <unistd.h>

#ifndef HV_SOURCE_DIR
#error "HV_SOURCE_DIR must be defined"
#endif

namespace hvtest {

namespace {

const std::string lab_script = std::string(HV_SOURCE_DIR) + "/tests/lab/dns/lab";
const std::string tools_dir = std::string(HV_SOURCE_DIR) + "/tools";
const std::string bind_tools = "/opt/Halvorn/Tools/bind";

// Start-up signs four zones and starts six servers: about a hundred programs, which on a busy
// machine take minutes. These limits only catch a hang; the script's own is shorter.
constexpr std::chrono::seconds up_limit{600};
constexpr std::chrono::seconds down_limit{300};

}  // namespace

bool DnsLab::available() {
    // All three must hold: the effective user is root, /usr/sbin/named is executable, and a
    // Sandbox can run.
    return geteuid() == 0 && access("/usr/sbin/named", X_OK) == 0 && Sandbox::available();
}

DnsLab::DnsLab() {
    RunResult up = run_plain({lab_script, "up"}, up_limit);
    std::istringstream lines(up.out);
    std::string line;
    // A line splits at its first '=', so "LAB_DIR=/tmp/a=b" gives LAB_DIR the value "/tmp/a=b";
    // lines without '=' are skipped, and a repeated key keeps its last value.
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) {
            env_[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    if (up.status != 0 || up.timed_out || env_.count("LAB_DIR") == 0) {
        // A constructor that throws runs no destructor, so a lab that got as far as printing
        // LAB_DIR is taken down here before the throw.
        if (env_.count("LAB_DIR") != 0) {
            run_plain({lab_script, "down", env_["LAB_DIR"]}, down_limit);
        }
        throw std::runtime_error("the DNS lab did not come up (status " + std::to_string(up.status) +
                                 "): " + up.err);
    }
}

DnsLab::~DnsLab() { run_plain({lab_script, "down", dir()}, down_limit); }

const std::string& DnsLab::value(const std::string& key) const {
    auto found = env_.find(key);
    if (found == env_.end()) {
        throw std::out_of_range("the DNS lab has no " + key);
    }
    return found->second;
}

std::vector<std::string> DnsLab::values(const std::string& key) const {
    // Splits on whitespace; an empty value gives an empty list.
    std::istringstream words(value(key));
    std::vector<std::string> list;
    for (std::string word; words >> word;) {
        list.push_back(word);
    }
    return list;
}

std::string DnsLab::resolv_conf() const { return read_file(value("LAB_RESOLV_CONF")); }

void DnsLab::attach(Sandbox& box) const {
    box.use_netns(netns());
    box.set_resolv_conf(resolv_conf());
    box.add_real_tool(bind_tools + "/HV_dig", std::string(HV_BIN_DIR) + "/HV_dig");
    box.add_real_tool(bind_tools + "/HV_delv", tools_dir + "/HV_delv");
}

std::vector<std::string> DnsLab::inside(const std::vector<std::string>& argv) const {
    std::vector<std::string> command = {lab_script, "inside", dir(), "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

RunResult DnsLab::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
    Sandbox box;
    attach(box);
    RunOptions options;
    options.argv = inside(argv);
    options.timeout = timeout;
    return box.run(options);
}

}  // namespace hvtest
