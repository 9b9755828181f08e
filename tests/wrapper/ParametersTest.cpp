/*
 * Builds a minimal Parameters subclass and checks two behaviours: how the executable path comes
 * from tool_dir and tool_path, and how set_timeout accepts or rejects a value against its bounds.
 * Each case uses a fresh object, so nothing carries over between cases.
 */
#include "wrapper/Parameters.hpp"

#include <gtest/gtest.h>

namespace {

class TestParameters : public Network_tools::Parameters {
public:
    // Supplies the override the subclass needs; no case below calls it.
    std::string get_cmd_line() const override { return get_native_tool_executable() + " 2>&1"; }
};

TEST(Parameters, NativeToolExecutable) {
    // A non-empty dir is joined to the path's last component with no slash added, so
    // "/usr/local/bin" gives "/usr/local/binHV_dig". An empty dir keeps the path whole.
    struct Case {
        std::string dir, path, expected;
    } const cases[] = {
        {"", "/opt/Halvorn/Tools/bind/HV_dig", "/opt/Halvorn/Tools/bind/HV_dig"},
        {"/usr/local/bin/", "/opt/Halvorn/Tools/bind/HV_dig", "/usr/local/bin/HV_dig"},
        {"/usr/local/bin", "/opt/Halvorn/Tools/bind/HV_dig", "/usr/local/binHV_dig"},
        {"/tools/", "HV_dig", "/tools/HV_dig"},
    };
    for (const auto& c : cases) {
        TestParameters p;
        p.tool_dir = c.dir;
        p.tool_path = c.path;
        EXPECT_EQ(p.get_native_tool_executable(), c.expected) << c.dir << " " << c.path;
    }
}

TEST(Parameters, TimeoutLimits) {
    struct Case {
        int value;
        const char* error;
    } const cases[] = {
        {0, "Timeout of 0 under the limit of 1"},
        {301, "Timeout of 301 over the limit of 300"},
        {-4, "Timeout of -4 under the limit of 1"},
        {1, nullptr},
        {300, nullptr},
    };
    for (const auto& c : cases) {
        TestParameters p;
        // Set to a value that no case uses, so a rejected call can be shown to leave the timeout
        // unchanged.
        p.timeout = 42;
        if (c.error) {
            try {
                p.set_timeout(c.value, 1, 300);
                ADD_FAILURE() << "no exception for " << c.value;
            } catch (const Network_tools::Parameters::exception& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            EXPECT_EQ(p.timeout, 42);
        } else {
            p.set_timeout(c.value, 1, 300);
            EXPECT_EQ(p.timeout, c.value);
        }
    }
}

}  // namespace
