#pragma once
// The programs that read a standard-input document, each with a document shape it accepts, for
// the tests that feed them hostile input.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace hvtest {

inline const std::string dig_tool = "/opt/Halvorn/Tools/bind/HV_dig";
inline const std::string trace_tool = "/opt/Halvorn/Tools/traceroute/HV_traceroute";

struct Program {
    std::string name;
    std::string url;               // a valid test URL, so that the rest of the document is read
    std::string settings;          // what Settings needs besides the case's own entries
    std::optional<std::string> tool;  // the native tool a run may start
};

// Every program reads the same document shape; the test modules want a data directory.
inline const std::vector<Program> programs = {
    {"ping", "hv-ping://192.0.2.1", "", trace_tool},
    {"dig", "hv-dns-direct://example.test", "", dig_tool},
    {"traceroute", "hv-traceroute://192.0.2.1", "", trace_tool},
    {"namewalk", "hv-dns-nwk://example.test", "", dig_tool},
    {"tickwright", "hv-ntp://127.0.0.1:9", R"("DataDirectory":"/tmp")", std::nullopt},
    {"portwright", "hv-transport-tcp://127.0.0.1:9", R"("DataDirectory":"/tmp")", std::nullopt},
};

// Test names and messages show the program's name, not its bytes.
inline void PrintTo(const Program& p, std::ostream* out) { *out << p.name; }

inline std::string path_of(const Program& p) { return std::string(HV_BIN_DIR) + "/" + p.name; }

// A JSON string literal of `text`, control characters escaped; other bytes go through as
// they are (invalid UTF-8 included).
inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A document with the program's URL, a short time budget and the given test id and extras.
inline std::string document(const Program& p, const std::string& test_id, const std::string& extra_settings = "",
                     const std::optional<std::string>& url = std::nullopt) {
    std::string settings = p.settings;
    if (!extra_settings.empty()) {
        settings += (settings.empty() ? "" : ",") + extra_settings;
    }
    return R"({"Capabilities":{"test.common.url":)" + quoted(url.value_or(p.url)) +
           R"(,"common.test.max-step-time":2,"common.test.test-id":)" + quoted(test_id) + R"(},"Settings":{)" +
           settings + "}}\n";
}

// stdout is empty or holds exactly one JSON document (nlohmann rejects invalid UTF-8 too).
inline void expect_nothing_or_one_document(const std::string& out, const std::string& what) {
    EXPECT_TRUE(out.empty() || nlohmann::json::accept(out))
        << what << ": standard output is not one JSON document:\n" << out.substr(0, 400);
}

}  // namespace hvtest
