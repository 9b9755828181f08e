/*
 * Produces the documents the results tests record by running the real dig wrapper on a captured
 * tool output, and supplies helpers for hand-written JSON. Dig_run feeds the capture through
 * canned tools, prepares the wrapper as the walk does, runs it, and keeps any raised code for
 * code(). import, json, compact and verbose_logger are small helpers that do not depend on one
 * another.
 */
#include "namewalk/results/Support.hpp"

#include "wrapper/Wrapper.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

namespace nwtest {

Dig_run::Dig_run(const Query& query) {
    logger_.threshold = 5;
    tools_.resolv_conf = "nameserver 127.0.0.53\n";
    tools_.dig({{dnstest::fixture(query.capture), query.status}});
    Network_tools::Dig::Parameters parameters = tools_.query(query.name, query.type);
    // The address replaces whatever server the query parameters held; the reverse test passes an
    // empty one.
    parameters.server = query.server;
    wrapper_ = std::make_unique<Network_tools::Dig::Wrapper>(logger_, parameters);
    tools_.install(*wrapper_);
    // As the walk prepares its dig wrapper before each query.
    wrapper_->add_min_options();
    try {
        wrapper_->run();
    } catch (const Network_tools::exception& e) {
        code_ = e.error_code();
    }
}

void import(Network_tools::TestResult& document, const std::string& text) {
    // Quoted, since the text may hold blanks.
    std::ostringstream quoted;
    quoted << std::quoted(text.substr(0, text.find_last_not_of('\n') + 1));
    std::string value = quoted.str();
    document.import(value);
}

Network_tools::json::Document json(const std::string& text) {
    Network_tools::json::Document document;
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

std::string compact(const Network_tools::json::Value& value) { return Network_tools::JSON_to_string(value); }

Network_tools::Logger verbose_logger() {
    Network_tools::Logger logger;
    logger.threshold = 1;
    return logger;
}

}  // namespace nwtest
