// Runs the ping diagnostics of a namewalk engine on a prepared walk result, so that the tests
// need no DNS lab:
//
//   namewalk_ping_probe LEVELS [fail-threads-after=K] SERVER... -- NAMEWALK-ARGUMENT...
//
// The engine is built from the namewalk arguments (as the program builds it), then LEVELS
// counted levels are recorded: one answer each, and at the last one every SERVER as the
// traversal test records a queried server. SERVER is NAME/ADDRESS/STATUS; an empty part leaves
// its key out. With fail-threads-after=K every worker thread after the first K cannot start.
// Standard output gets one line of JSON: {"outage":BOOL,"servers":[the MetricData of every
// metric of the last level, in order]}; the log goes to standard error.
#include "namewalk/walk/Wrapper.hpp"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Network_tools::Namewalk::ParsedResponse;
using Network_tools::Namewalk::ServerInfo;

std::vector<std::string> parts_of(const std::string& server) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = server.find('/', start)) != std::string::npos; start = slash + 1) {
        parts.push_back(server.substr(start, slash - start));
    }
    parts.push_back(server.substr(start));
    if (parts.size() != 3) {
        throw std::invalid_argument("a server is NAME/ADDRESS/STATUS: " + server);
    }
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: namewalk_ping_probe LEVELS [fail-threads-after=K] SERVER... -- NAMEWALK-ARGUMENT...\n";
        return 2;
    }
    const int levels = std::stoi(argv[1]);
    int threads_that_start = -1;
    std::vector<std::string> servers;
    std::vector<char*> namewalk_argv{const_cast<char*>("namewalk")};
    int i = 2;
    const std::string fail_option = "fail-threads-after=";
    for (; i < argc && std::string(argv[i]) != "--"; ++i) {
        const std::string word = argv[i];
        if (word.rfind(fail_option, 0) == 0) {
            threads_that_start = std::stoi(word.substr(fail_option.size()));
        } else {
            servers.push_back(word);
        }
    }
    for (++i; i < argc; ++i) {
        namewalk_argv.push_back(argv[i]);
    }
    namewalk_argv.push_back(nullptr);

    Network_tools::Logger logger;
    Network_tools::Namewalk::Wrapper engine(static_cast<int>(namewalk_argv.size()) - 1, namewalk_argv.data(), logger,
                                            "");
    if (threads_that_start >= 0) {
        engine.start_worker_thread = [&threads_that_start](std::function<void()> body) {
            if (threads_that_start == 0) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                        "thread not started");
            }
            --threads_that_start;
            return std::thread(std::move(body));
        };
    }

    for (int level = 3; level < 3 + levels; ++level) {
        ParsedResponse response;  // an answer: no zone, no name servers
        if (level + 1 < 3 + levels) {
            Network_tools::TestResult step(logger);
            engine.results.add_level(response.zone, ServerInfo{"upper.test.", Network_tools::IP::Address(), 0}, step,
                                     {}, level, false);
            continue;
        }
        for (const std::string& server : servers) {
            const auto parts = parts_of(server);
            Network_tools::TestResult step(logger);
            const char* keys[] = {"hv-dns.results.server.name", "hv-dns.results.server.address",
                                  "hv-dns.results.status"};
            for (int k = 0; k < 3; ++k) {
                if (!parts[k].empty()) {
                    step.add_other_data(keys[k], parts[k], 0, 0);
                }
            }
            engine.results.add_traversal_level(response, ServerInfo{parts[0], Network_tools::IP::Address(), 0}, step,
                                               level, false);
        }
    }

    engine.apply_ping_diagnostics_if_needed();

    std::string out = std::string("{\"outage\":") + (engine.results.network_outage_detected ? "true" : "false") +
                      ",\"servers\":[";
    bool first = true;
    const auto& recorded = engine.results.hostname_resolutions.back().levels;
    if (!recorded.empty()) {
        for (const auto& group : recorded.back().groups) {
            for (const auto& metric : group.reply_details["Metrics"].GetArray()) {
                out += (first ? "" : ",") + Network_tools::JSON_to_string(metric["MetricData"]);
                first = false;
            }
        }
    }
    out += "]}\n";
    std::cout << out;
    return 0;
}
