#pragma once

// A control group of the pids controller with a task limit of the test's choosing, for runs
// that must do without threads or processes beside their own (a container's or a service's
// task limit). The group is made under the hierarchy's root and removed when the object goes.
//
//   hvtest::TaskGroup group(1);
//   HV_REQUIRE(group.made(), group.why_not());
//   auto r = box->run(group.command({HV_BIN_DIR "/HV_traceroute", "-I", host}));  // alone in the group
//   EXPECT_GT(group.refusals(), 0);   // a task was refused to it
//
// A run enters the group itself, right before it starts the program, so that nothing of the
// sandbox's own set-up counts against the limit. It gets there through this process's view
// of the file system (/proc/PID/root): a sandbox in a lab namespace sees a /sys of its own.

#include <string>
#include <vector>

namespace hvtest {

class TaskGroup {
public:
    explicit TaskGroup(int max_tasks);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    bool made() const { return !path_.empty(); }
    // Why no group could be made (no pids controller, not writable ...).
    const std::string& why_not() const { return why_not_; }

    // The command that moves itself into the group and then runs `argv` there (/bin/sh).
    std::vector<std::string> command(const std::vector<std::string>& argv) const;
    // A shell script that does the same for `program` with the script's own arguments: to be
    // installed where a program under test starts its tool.
    std::string launcher(const std::string& program) const;
    // How many tasks the limit refused to the group so far.
    long refusals() const;

private:
    std::string entry() const;

    std::string path_;
    std::string why_not_;
};

}  // namespace hvtest
