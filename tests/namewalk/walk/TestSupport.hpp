#pragma once
// Support of the in-process tests of the walk: an engine made from a command line, and JSON
// written by hand.
#include "dns/Support.hpp"
#include "namewalk/walk/Wrapper.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace nwtest {

// The engine of `namewalk WORDS... x.test`. Its command line sets the logger's threshold.
inline std::unique_ptr<Network_tools::Namewalk::Wrapper> engine(Network_tools::Logger& logger,
                                                                 std::vector<std::string> words) {
    words.push_back("x.test");
    dnstest::Args args(std::move(words), "namewalk");
    return std::make_unique<Network_tools::Namewalk::Wrapper>(args.argc(), args.argv(), logger, "");
}

inline Network_tools::json::Document parsed(const std::string& text) {
    Network_tools::json::Document d;
    d.Parse(text.c_str());
    EXPECT_FALSE(d.HasParseError()) << text;
    return d;
}

}  // namespace nwtest
