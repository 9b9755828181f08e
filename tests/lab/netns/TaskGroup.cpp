#include "lab/netns/TaskGroup.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "blackbox/Sandbox.hpp"

namespace hvtest {

namespace {

// Whether the list (words apart by blanks, commas or line ends) holds the word.
bool has_word(std::string list, const std::string& word) {
    std::replace(list.begin(), list.end(), ',', ' ');
    std::istringstream in(list);
    std::string w;
    while (in >> w) {
        if (w == word) {
            return true;
        }
    }
    return false;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Writes the text into a control file; "" when it went in, else the error.
std::string write_control(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text << std::flush;
    return out ? "" : path + ": " + std::strerror(errno);
}

// The root of a hierarchy that holds the pids controller: a unified one that offers it, else
// one of its own (the older layout); "" when there is none.
std::string pids_root() {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line, older;
    while (std::getline(mounts, line)) {
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
        std::istringstream in(line);
        std::string field, mount_point;
        std::vector<std::string> fields;
        while (in >> field) {
            fields.push_back(field);
        }
        std::size_t dash = 0;
        while (dash < fields.size() && fields[dash] != "-") {
            ++dash;
        }
        if (fields.size() < 5 || dash + 3 >= fields.size()) {
            continue;
        }
        mount_point = fields[4];
        const std::string& type = fields[dash + 1];
        if (type == "cgroup2" && has_word(read_file(mount_point + "/cgroup.controllers"), "pids")) {
            return mount_point;
        }
        if (type == "cgroup" && older.empty() && has_word(fields[dash + 3], "pids")) {
            older = mount_point;
        }
    }
    return older;
}

}  // namespace

TaskGroup::TaskGroup(int max_tasks) {
    const std::string root = pids_root();
    if (root.empty()) {
        why_not_ = "needs the pids controller of control groups";
        return;
    }
    static std::atomic<int> counter{0};
    const std::string path = root + "/hv-test-" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    if (::mkdir(path.c_str(), 0755) != 0) {
        why_not_ = "cannot make a control group " + path + ": " + std::strerror(errno);
        return;
    }
    path_ = path;
    // A unified hierarchy hands the controller down only where the parent's subtree asks for it.
    if (!exists(path_ + "/pids.max")) {
        write_control(root + "/cgroup.subtree_control", "+pids");
    }
    std::string refused = exists(path_ + "/pids.max") ? write_control(path_ + "/pids.max", std::to_string(max_tasks))
                                                      : "no pids controller in " + path_;
    if (!refused.empty()) {
        why_not_ = "cannot limit the tasks of a control group: " + refused;
        ::rmdir(path_.c_str());
        path_.clear();
    }
}

TaskGroup::~TaskGroup() {
    if (made()) {
        // The runs have ended; the last of them may still be on its way out of the group.
        wait_until([this] { return ::rmdir(path_.c_str()) == 0 || errno == ENOENT; });
    }
}

std::string TaskGroup::entry() const {
    return "echo $$ > /proc/" + std::to_string(::getpid()) + "/root" + path_ + "/cgroup.procs && exec ";
}

std::vector<std::string> TaskGroup::command(const std::vector<std::string>& argv) const {
    std::vector<std::string> full = {"/bin/sh", "-c", entry() + "\"$@\"", "sh"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

std::string TaskGroup::launcher(const std::string& program) const {
    return "#!/bin/sh\n" + entry() + "'" + program + "' \"$@\"\n";
}

long TaskGroup::refusals() const {
    std::istringstream events(read_file(path_ + "/pids.events"));
    std::string key;
    long count = 0;
    while (events >> key >> count) {
        if (key == "max") {
            return count;
        }
    }
    return 0;
}

}  // namespace hvtest
