#pragma once

// The one entry point of every wrapper-family program: signals, logger, input by argument
// count, check, run, output and exit status.

#include "wrapper/Exception.hpp"
#include "wrapper/Logger.hpp"
#include "wrapper/NameServices.hpp"
#include "wrapper/NativeTool.hpp"
#include "wrapper/Signals.hpp"
#include "wrapper/Wrapper.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace Network_tools {

namespace detail {
// Opens a placeholder on each of descriptors 0, 1 and 2 that the caller left closed, so that
// no file the run opens takes the place of a standard stream. It neither reads nor takes
// writes: a document meant for a closed standard output is still reported lost.
void hold_standard_descriptors();
int report_exception(const exception& e, Logger& logger, std::string& output);
[[noreturn]] void last_chance(const std::exception& e);
// Writes the output unless empty; false, with a line on standard error, when it was lost.
bool print_output(const std::string& output);
}  // namespace detail

// ToolWrapper needs the two constructors of a concrete wrapper:
//   ToolWrapper(int argc, char** argv, Logger&, const std::string& tool_dir)
//   ToolWrapper(Logger&, const std::string& tool_dir, std::streambuf* input)
template <typename ToolWrapper>
int run_wrapper_program(int argc, char** argv) {
    try {
        detail::hold_standard_descriptors();
        register_handlers();
        Logger logger;
        logger.threshold = 2;
        std::string output;
        const std::string tool_dir;
        int status = 0;
        try {
            std::unique_ptr<ToolWrapper> wrapper;
            if (argc != 1) {
                wrapper = std::make_unique<ToolWrapper>(argc, argv, logger, tool_dir);
            } else {
                wrapper = std::make_unique<ToolWrapper>(logger, tool_dir, std::cin.rdbuf());
            }
            // The test's overall time-out bounds its name lookups too, the check's included.
            std::optional<lookup_deadline_scope> lookups_bounded;
            if constexpr (requires { wrapper->parameters.timeout; }) {
                if (wrapper->parameters.timeout > 0) {
                    lookups_bounded.emplace(std::chrono::steady_clock::now() +
                                            std::chrono::seconds(wrapper->parameters.timeout));
                }
            }
            wrapper->input_sanity_check();
            output = wrapper->run();
        } catch (const exception& e) {
            status = detail::report_exception(e, logger, output);
        }
        if (!detail::print_output(output)) {
            status = 1;
        }
        return status;
    } catch (const std::exception& e) {
        detail::last_chance(e);
    }
}

}  // namespace Network_tools
