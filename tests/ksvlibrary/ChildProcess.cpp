#include "ChildProcess.hpp"

#include "blackbox/Sandbox.hpp"

namespace ksvtest {

std::string TestProgram(std::string const& name) {
    return std::string(HV_TEST_BIN_DIR) + "/" + name;
}

ChildResult RunChild(ChildOptions const& options) {
    hvtest::RunOptions run;
    run.argv = options.argv;
    run.timeout = options.limit;
    if (options.feeds) {
        for (auto const& feed : *options.feeds) {
            run.stdin_feeds.push_back({feed.delay, feed.text});
        }
        // An empty list of feeds still gives a pipe, closed at once or left silent.
        run.keep_stdin_open = !options.closeStdinAfterFeeds;
        if (run.stdin_feeds.empty() && options.closeStdinAfterFeeds) {
            run.stdin_text = std::string();
        }
    }
    hvtest::RunResult result = hvtest::run_plain(run);
    return {result.status, result.timed_out, result.out};
}

}  // namespace ksvtest
