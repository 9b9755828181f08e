#pragma once

// What the walks in the DNS lab share: a sandbox that counts the dig calls, and readers of the
// walk's document.

#include "lab/dns/DuplicateMembers.hpp"
#include "lab/dns/LabTest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace namewalklab {

using hvtest::DnsLab;
using hvtest::Sandbox;

inline const std::string namewalk = std::string(HV_BIN_DIR) + "/namewalk";
inline const std::string hv_dig = "/opt/Halvorn/Tools/bind/HV_dig";

// A sandbox in the lab whose HV_dig writes one line per call (its arguments) into a file of
// the sandbox before it hands over to the lab's adapter.
struct CountingBox {
    Sandbox box;
    std::string log;

    explicit CountingBox(const DnsLab& lab) {
        lab.attach(box);
        log = box.dir() + "/dig-calls";
        box.add_real_tool(hv_dig + ".adapter", std::string(HV_BIN_DIR) + "/HV_dig");
        const std::string script = box.write_file("counting-dig", "#!/bin/sh\necho \"$*\" >> '" + log +
                                                                      "'\nexec " + hv_dig + ".adapter \"$@\"\n");
        box.add_real_tool(hv_dig, script);
    }

    // Every document a walk prints is checked for repeated members.
    hvtest::RunResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
        args.insert(args.begin(), namewalk);
        return checked(box.run(args, std::move(input)));
    }

    static hvtest::RunResult checked(hvtest::RunResult r) {
        if (r.out.rfind("{", 0) == 0) {
            EXPECT_EQ(labtest::duplicate_members(r.out), std::vector<std::string>{}) << r.out;
        }
        return r;
    }

    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::string text;
        try {
            text = hvtest::read_file(log);
        } catch (...) {
            return lines;
        }
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::string error_code_of(const std::string& document) {
    std::smatch m;
    if (std::regex_search(document, m, std::regex(R"re("common\.results\.error-code":"([^"]*)")re"))) {
        return m[1];
    }
    return "";
}

// The ping values of the server metric of `address` in a traversal document: its
// "MetricData" text, "" when no metric names that address.
inline std::string server_metric(const std::string& document, const std::string& address) {
    std::smatch m;
    const std::regex metric("\\{\"hv-dns\\.results\\.server\\.name\":[^{}]*\"hv-dns\\.results\\.server\\.address\":\"" +
                            std::regex_replace(address, std::regex("\\."), "\\.") + "\"[^{}]*\\}");
    return std::regex_search(document, m, metric) ? m.str() : "";
}

}  // namespace namewalklab
