// The traversal test's server details and ping results.

#include "namewalk/ResultsSupport.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ResultsTraversal, Dump) {
    nwtest::Dig_run a({"dig/walk-answer.txt", "127.0.3.1", "www.example.test."});
    std::cout << a.document().to_string() << "\n";
}

}  // namespace
