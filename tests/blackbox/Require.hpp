#pragma once

// What a test needs and may not have here: root, namespaces, a lab's peer. Outside CI a test
// that cannot get it skips with the reason; in CI (CI=true in the environment) it fails with
// the reason, so that a green CI run means that every test ran.
//
//   TEST(Thing, Works) {
//       REQUIRE_SANDBOX();
//       HV_REQUIRE(std::filesystem::exists("/usr/sbin/named"), "needs named (bind9)");
//       ...
//   }
//
// Use them in a test body or in a fixture's SetUp(); they return from it.

#include "blackbox/Sandbox.hpp"

#include <gtest/gtest.h>

#define HV_REQUIRE(condition, reason)                                                          \
    if (condition) {                                                                           \
    } else if (::hvtest::in_ci())                                                              \
        GTEST_FAIL() << "cannot run, and CI runs every test: " << reason;                     \
    else                                                                                       \
        GTEST_SKIP() << reason

// Private mount and network namespaces for the programs a test runs (see Sandbox).
#define REQUIRE_SANDBOX() HV_REQUIRE(::hvtest::Sandbox::available(), "needs root and unshare (mount and network namespaces)")
