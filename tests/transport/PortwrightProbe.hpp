// The portwright program as a process for the program's tests: a sandbox in the test's network
// namespace and the parts of a printed document that the tests read.
#pragma once

#include "blackbox/Sandbox.hpp"
#include "lab/transport/LoopbackNamespace.hpp"
#include "lab/transport/LoopbackPeers.hpp"

#include "ksvlibrary/Crypto/Base64Codec.hpp"

#include <nlohmann/json.hpp>
#include <chrono>
#include <string>
#include <vector>

namespace portwright_test {

inline std::string const Program = HV_BIN_DIR "/portwright";

inline std::string Base64(std::string const& text) {
    std::string encoded;
    KsvLibrary::Crypto::Base64Codec::Encode(text, encoded);
    return encoded;
}

// A sandbox in the test's namespace: peer.test is 127.0.0.1, other names go to a resolver
// on 127.0.0.1 (the test's own, when it starts one).
struct Probe {
    hvtest::Sandbox box;

    explicit Probe(hvtest::LoopbackNamespace const& net) {
        box.use_netns(net.name());
        box.set_hosts("127.0.0.1 localhost peer.test\n");
        box.set_resolv_conf("nameserver 127.0.0.1\noptions timeout:5 attempts:1\n");
    }

    hvtest::RunResult Run(std::vector<std::string> args) const {
        args.insert(args.begin(), Program);
        hvtest::RunOptions options;
        options.argv = args;
        options.timeout = std::chrono::seconds(40);
        return box.run(options);
    }
};

// The one metric's data and the step's other data of a printed document.
struct Document {
    nlohmann::json metricData;
    nlohmann::json otherData;

    explicit Document(std::string const& text) {
        nlohmann::json const root = nlohmann::json::parse(text);
        nlohmann::json const& step = root.at("MonitorResults").at(0).at("StepResults").at(0);
        metricData = step.at("Metrics").at(0).at("MetricData");
        otherData = step.at("OtherData");
    }

    std::string ErrorCode() const { return otherData.value("common.results.error-code", std::string("(none)")); }
};

}  // namespace portwright_test
